# Sourced by the session scripts. write_bus_conf FILE LISTEN_DIR [SERVICE_DIR] writes a
# session bus configuration that listens in LISTEN_DIR and activates services only from
# SERVICE_DIR (none without it): the system's service files would let a desktop installed
# on the machine answer in the test's place.
write_bus_conf() {
  {
    cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$2</listen>
  <auth>EXTERNAL</auth>
CONF
    [ -n "${3:-}" ] && echo "  <servicedir>$3</servicedir>"
    cat <<CONF
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  } >"$1"
}
