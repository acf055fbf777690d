// Wording that depends on where the agent runs. The status item sits in the
// macOS menu bar, the Windows notification area, or the tray area of a Linux
// desktop panel.

export interface PlatformTexts {
  welcome: string;
  /** Two bullet points, as segments; bold segments are marked. */
  goodToKnow: Array<Array<{ text: string; bold?: boolean }>>;
  autostartHint: string;
  /** Labels for the rows about the status item's time; null hides them. */
  secondsLabel: string | null;
  /** Whether screenshots depend on a permission the user can grant. */
  showsPermission: boolean;
  /** The popover's alert while a timer runs without screen capture. */
  permissionAlert: string;
}

const MACOS: PlatformTexts = {
  welcome:
    'Tessaro Dorvik lives in your menu bar. Click the icon at the top right of the screen to start or stop the timer.',
  goodToKnow: [
    [{ text: "If you can't see the icon, the menu bar may be full. Quit a few menu bar apps, or hold ⌘ and drag icons to make room." }],
    [
      { text: 'Screenshots need ' },
      { text: 'Screen Recording', bold: true },
      { text: " permission. You'll be asked the first time you start the timer." },
    ],
  ],
  autostartHint: 'Starts in the menu bar when you log in to your Mac.',
  secondsLabel: 'Show seconds in the menu bar',
  showsPermission: true,
  permissionAlert: 'Screenshots paused: allow Screen Recording',
};

const WINDOWS: PlatformTexts = {
  welcome:
    'Tessaro Dorvik lives in the system tray, at the bottom right next to the clock. Left-click the icon for the timer; right-click for quick actions.',
  goodToKnow: [
    [
      { text: 'Windows hides new tray icons under the ' },
      { text: '^', bold: true },
      { text: " arrow. Drag the Tessaro icon from there onto the taskbar so it's always visible." },
    ],
    [{ text: 'Screenshots and activity need no extra permission on Windows.' }],
  ],
  autostartHint: 'Starts in the system tray when you sign in to Windows.',
  secondsLabel: null,
  showsPermission: false,
  permissionAlert: 'Screenshots paused: allow Screen Recording',
};

const LINUX: PlatformTexts = {
  welcome:
    "Tessaro Dorvik lives in your panel's tray area. Click the icon to start or stop the timer.",
  goodToKnow: [
    [
      { text: "If you can't see the icon, your desktop may hide tray icons. On GNOME, turn on the " },
      { text: 'AppIndicator', bold: true },
      { text: ' extension.' },
    ],
    [{ text: 'Screenshots and activity need no extra permission on X11.' }],
  ],
  autostartHint: "Starts in the panel's tray area when you log in.",
  secondsLabel: 'Show seconds in the panel',
  showsPermission: false,
  // X11 needs no permission; capture fails on Wayland sessions, which the user fixes outside the agent.
  permissionAlert: 'Screenshots paused: screen capture unavailable',
};

export function platformTexts(platform: string): PlatformTexts {
  if (platform === 'windows') return WINDOWS;
  if (platform === 'linux') return LINUX;
  return MACOS;
}
