"""A notification server for tests: owns org.freedesktop.Notifications on the session bus named
by DBUS_SESSION_BUS_ADDRESS, appends each Notify call's arguments as one JSON line to RECORD, and
answers it with an id. Then, by MODE:
  close   the notification is closed at once (reason 2, dismissed)
  invoke  its "default" action is invoked (after an activation token), then it is closed
  hold    nothing happens (the client waits)
With --markup the server claims the "body-markup" capability. Prints "ready" on standard output
once the name is owned.
    fake_notifications.py RECORD MODE [--markup]"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = 'org.freedesktop.Notifications'


def plain(value):
    """D-Bus values as plain JSON values."""
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.String, str)):
        return str(value)
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16,
                          dbus.UInt32, dbus.UInt64, int)):
        return int(value)
    return str(value)


class Server(dbus.service.Object):
    def __init__(self, bus, record, mode, markup):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.record = record
        self.mode = mode
        self.markup = markup
        self.next_id = 41

    @dbus.service.method(IFACE, in_signature='', out_signature='as')
    def GetCapabilities(self):
        caps = ['actions', 'body']
        if self.markup:
            caps.append('body-markup')
        return caps

    @dbus.service.method(IFACE, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('fake', 'zelvo tests', '1', '1.2')

    @dbus.service.method(IFACE, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire):
        self.next_id += 1
        nid = self.next_id
        with open(self.record, 'a', encoding='utf-8') as out:
            out.write(json.dumps({
                'id': nid,
                'app_name': plain(app_name),
                'replaces_id': plain(replaces_id),
                'app_icon': plain(app_icon),
                'summary': plain(summary),
                'body': plain(body),
                'actions': plain(actions),
                'hints': plain(hints),
                'expire_timeout': plain(expire),
            }, ensure_ascii=False) + '\n')
        # After the reply has gone out, as a real server does.
        GLib.idle_add(self.after_notify, nid)
        return nid

    def after_notify(self, nid):
        if self.mode == 'invoke':
            self.ActivationToken(nid, f'token-{nid}')
            self.ActionInvoked(nid, 'default')
        if self.mode in ('close', 'invoke'):
            self.NotificationClosed(nid, 2)
        return False

    @dbus.service.method(IFACE, in_signature='u', out_signature='')
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(IFACE, signature='uu')
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(IFACE, signature='us')
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(IFACE, signature='us')
    def ActivationToken(self, nid, token):
        pass


def main():
    record, mode = sys.argv[1], sys.argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, record, mode, '--markup' in sys.argv[3:])
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    print('ready', flush=True)
    GLib.MainLoop().run()
    del server, name


main()
