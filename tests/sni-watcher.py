#!/usr/bin/python3
"""A StatusNotifierWatcher for tests (python3-gi). Owns org.kde.StatusNotifierWatcher, accepts
RegisterStatusNotifierItem, reads the item's properties and its com.canonical.dbusmenu layout and prints
them as one JSON line per item, then calls what it was asked to on the item and prints "called <what>".
usage: sni-watcher.py [--count N] [--timeout S] [--activate] [--click LABEL] [--stay]
prints "watcher ready" once the name is owned; exits 0 after N items (--stay: when terminated),
2 on timeout, 3 if the name is taken"""
import argparse
import json
import signal
import sys
import time

from gi.repository import Gio, GLib

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
 <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
 <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
 <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
 <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
 <signal name="StatusNotifierHostRegistered"/>
 <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
 <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

ap = argparse.ArgumentParser()
ap.add_argument("--count", type=int, default=1)
ap.add_argument("--timeout", type=float, default=30)
ap.add_argument("--activate", action="store_true", help="call Activate(0, 0) on each item")
ap.add_argument("--click", help="send Event(clicked) to the menu entry with this label")
ap.add_argument("--stay", action="store_true", help="keep the name until terminated")
args = ap.parse_args()
loop = GLib.MainLoop()
items = {}
registered_at = {}  # wall-clock time of each registration, for timing a start
done = [0]
rc = [2]
bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def emit(name, *a):
    bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", name,
                    GLib.Variant("(s)", a) if a else None)


def call(busname, path, iface, method, sig, values, reply=None):
    return bus.call_sync(busname, path, iface, method, GLib.Variant(sig, values),
                         GLib.VariantType(reply) if reply else None, 0, 5000, None).unpack()


def layout(node):  # (ia{sv}av) -> dict
    ident, props, children = node
    out = {"id": ident, **{k: v for k, v in props.items() if k in ("label", "type", "enabled", "visible")}}
    if "icon-data" in props:
        out["icon-data"] = len(props["icon-data"])
    return {**out, "children": [layout(c) for c in children]}


def find(node, label):
    if node.get("label", "").replace("_", "") == label:
        return node["id"]
    return next((i for i in (find(c, label) for c in node["children"]) if i is not None), None)


def inspect(key, busname, path):
    try:
        p = call(busname, path, "org.freedesktop.DBus.Properties", "GetAll", "(s)", (ITEM,), "(a{sv})")[0]
        out = {"item": key, "registered_at": registered_at[key],
               **{k: p.get(k) for k in ("Id", "Category", "Status", "Title", "IconName", "Menu", "ToolTip")}}
        out["IconPixmap"] = [[w, h, len(data)] for w, h, data in p.get("IconPixmap", [])]
        out["ToolTip"] = list(out["ToolTip"][2:]) if out["ToolTip"] else None
        menu = layout(call(busname, p["Menu"], MENU, "GetLayout", "(iias)", (0, -1, []))[1])
        out["menu"] = menu
        print(json.dumps(out), flush=True)
        if args.activate:
            call(busname, path, ITEM, "Activate", "(ii)", (0, 0))
            print("called Activate", flush=True)
        if args.click:
            ident = find(menu, args.click)
            call(busname, p["Menu"], MENU, "Event", "(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0))
            print("called Event clicked %d" % ident, flush=True)
    except GLib.Error as e:
        print(json.dumps({"item": key, "error": e.message}), flush=True)
    done[0] += 1
    if done[0] >= args.count and not args.stay:
        rc[0] = 0
        loop.quit()
    return False


def on_call(conn, sender, objpath, iface, method, params, inv):
    if method == "RegisterStatusNotifierItem":
        svc = params.unpack()[0]  # a bus name, or an object path on the sender's connection
        busname, path = (sender, svc) if svc.startswith("/") else (svc, "/StatusNotifierItem")
        key = busname + path
        inv.return_value(None)
        if key not in items:
            items[key] = busname
            registered_at[key] = time.time()
            emit("StatusNotifierItemRegistered", key)
            GLib.idle_add(inspect, key, busname, path)
    else:
        inv.return_value(None)
        emit("StatusNotifierHostRegistered")


def on_prop(conn, sender, objpath, iface, prop):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", list(items)),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[prop]


def on_owner_changed(conn, sender, path, iface, sig, params):
    name, old, new = params.unpack()
    if not new:
        for k in [k for k, b in items.items() if b == name]:
            del items[k]
            emit("StatusNotifierItemUnregistered", k)
            print("unregistered", flush=True)


bus.register_object("/StatusNotifierWatcher", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call, on_prop, None)
bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                     "/org/freedesktop/DBus", None, 0, on_owner_changed)
r = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                  GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),  # 4 = DO_NOT_QUEUE
                  GLib.VariantType("(u)"), 0, -1, None).unpack()[0]
if r != 1:
    print("name org.kde.StatusNotifierWatcher already owned", file=sys.stderr)
    sys.exit(3)
print("watcher ready", flush=True)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: (rc.__setitem__(0, 0), loop.quit()))
GLib.timeout_add(int(args.timeout * 1000), lambda: (print("timeout", file=sys.stderr), loop.quit()))
loop.run()
sys.exit(rc[0])
