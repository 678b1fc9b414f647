#!/usr/bin/python3
"""A status-notifier host for the desktop program's walks, on the session bus.

serve FILE   owns org.kde.StatusNotifierWatcher; each item that registers
             is written to FILE (its bus name), one a line.
click FILE TEXT
             opens the menu of the last item in FILE, prints its entries
             and clicks the first whose label holds TEXT (exit 1 if none).
icon FILE    prints the icon name of the last item in FILE and how many
             pictures it gives beside it (exit 1 without a name).
"""
import sys

import dbus
import dbus.service


def serve(path):
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.kde.StatusNotifierWatcher", bus)
    watcher_interface = "org.kde.StatusNotifierWatcher"

    class Watcher(dbus.service.Object):
        def __init__(self):
            super().__init__(name, "/StatusNotifierWatcher")
            self.items = []

        @dbus.service.method(watcher_interface, in_signature="s", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            # An item names its well-known name or its path on the sender.
            item = service if not service.startswith("/") else sender
            self.items.append(item)
            with open(path, "a") as out:
                out.write(item + "\n")
            self.StatusNotifierItemRegistered(item)

        @dbus.service.method(watcher_interface, in_signature="s")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(watcher_interface, signature="s")
        def StatusNotifierItemRegistered(self, service):
            pass

        def properties(self):
            return {
                "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0),
            }

        # The properties are listed in the introspection data too: toolkits
        # read them through proxies built from it.
        @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s",
                             path_keyword="object_path", connection_keyword="connection")
        def Introspect(self, object_path, connection):
            xml = dbus.service.Object.Introspect(self, object_path, connection)
            return xml.replace(
                '<interface name="%s">' % watcher_interface,
                '<interface name="%s">'
                '<property name="RegisteredStatusNotifierItems" type="as" access="read"/>'
                '<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>'
                '<property name="ProtocolVersion" type="i" access="read"/>' % watcher_interface)

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
        def Get(self, interface, prop):
            return self.properties()[prop]

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return self.properties()

    Watcher()
    GLib.MainLoop().run()


def labels(layout, found):
    item_id, props, children = layout
    if "label" in props:
        found.append((int(item_id), str(props["label"]).replace("_", "")))
    for child in children:
        labels(child, found)
    return found


def click(path, text):
    with open(path) as items:
        service = items.read().split()[-1]
    bus = dbus.SessionBus()
    item = bus.get_object(service, "/StatusNotifierItem")
    menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
    menu = dbus.Interface(bus.get_object(service, menu_path), "com.canonical.dbusmenu")
    menu.AboutToShow(0)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    entries = labels(layout, [])
    for _, label in entries:
        print("tray menu:", label)
    for item_id, label in entries:
        if text in label:
            menu.Event(item_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
            return 0
    return 1


def icon(path):
    with open(path) as items:
        service = items.read().split()[-1]
    bus = dbus.SessionBus()
    item = bus.get_object(service, "/StatusNotifierItem")
    get = lambda name: item.Get("org.kde.StatusNotifierItem", name, dbus_interface=dbus.PROPERTIES_IFACE)
    name = str(get("IconName"))
    print("icon name:", name)
    print("icon pictures:", len(get("IconPixmap")))
    return 0 if name else 1


if __name__ == "__main__":
    if sys.argv[1:2] == ["serve"]:
        serve(sys.argv[2])
    elif sys.argv[1:2] == ["click"]:
        sys.exit(click(sys.argv[2], sys.argv[3]))
    elif sys.argv[1:2] == ["icon"]:
        sys.exit(icon(sys.argv[2]))
    else:
        sys.exit(__doc__)
