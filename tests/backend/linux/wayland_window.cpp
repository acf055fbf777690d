// A native Wayland window for the session tests: a GTK window whose app id is argv[1]
// (GTK takes it from the program name). Runs until killed.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_set_prgname(argv[1]);
  gdk_set_allowed_backends("wayland");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
