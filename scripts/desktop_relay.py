#!/usr/bin/python3
"""Relays the desktop's settings portal and notification service onto a private session bus.

scripts/run gives a client a private session bus when that client must keep a keyring of its
own; this relay, started on that bus, answers the portal's settings (so the client follows the
desktop's light or dark scheme, and its changes) and passes notifications on to the desktop's
own service, with their replies and signals back. Everything else stays private.

    desktop_relay.py <the desktop's bus address>

It prints "ready" once it owns the names on the private bus, and ends with either bus.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
CALL_TIMEOUT_S = 10


class Settings(dbus.service.Object):
    def __init__(self, private, desktop):
        super().__init__(private, PORTAL_PATH)
        self._desktop = dbus.Interface(desktop.get_object(PORTAL, PORTAL_PATH, introspect=False), SETTINGS)
        desktop.add_signal_receiver(self.SettingChanged, "SettingChanged", SETTINGS, PORTAL, PORTAL_PATH)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        return self._desktop.Read(namespace, key, timeout=CALL_TIMEOUT_S)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        return self._desktop.ReadOne(namespace, key, timeout=CALL_TIMEOUT_S)

    @dbus.service.method(SETTINGS, in_signature="as", out_signature="a{sa{sv}}")
    def ReadAll(self, namespaces):
        return self._desktop.ReadAll(namespaces, timeout=CALL_TIMEOUT_S)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass


class Notifications(dbus.service.Object):
    def __init__(self, private, desktop):
        super().__init__(private, NOTIFICATIONS_PATH)
        proxy = desktop.get_object(NOTIFICATIONS, NOTIFICATIONS_PATH, introspect=False)
        self._desktop = dbus.Interface(proxy, NOTIFICATIONS)
        for name, handler in (("ActionInvoked", self.ActionInvoked),
                              ("NotificationClosed", self.NotificationClosed)):
            desktop.add_signal_receiver(handler, name, NOTIFICATIONS, None, NOTIFICATIONS_PATH)

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, expire):
        return self._desktop.Notify(app, replaces, icon, summary, body, actions, hints, expire,
                                    timeout=CALL_TIMEOUT_S)

    @dbus.service.method(NOTIFICATIONS, in_signature="u", out_signature="")
    def CloseNotification(self, identifier):
        self._desktop.CloseNotification(identifier, timeout=CALL_TIMEOUT_S)

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self._desktop.GetCapabilities(timeout=CALL_TIMEOUT_S)

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return self._desktop.GetServerInformation(timeout=CALL_TIMEOUT_S)

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, identifier, action):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, identifier, reason):
        pass


def has_owner(bus, name):
    return bool(bus.name_has_owner(name)) or name in bus.list_activatable_names()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: desktop_relay.py <the desktop's bus address>")
    DBusGMainLoop(set_as_default=True)
    desktop = dbus.bus.BusConnection(sys.argv[1])
    private = dbus.SessionBus()
    loop = GLib.MainLoop()
    for bus in (desktop, private):
        bus.set_exit_on_disconnect(False)
        bus.call_on_disconnection(lambda _: loop.quit())
    kept = []
    if has_owner(desktop, PORTAL):
        kept.append(Settings(private, desktop))
        kept.append(dbus.service.BusName(PORTAL, private, do_not_queue=True))
    if has_owner(desktop, NOTIFICATIONS):
        kept.append(Notifications(private, desktop))
        kept.append(dbus.service.BusName(NOTIFICATIONS, private, do_not_queue=True))
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
