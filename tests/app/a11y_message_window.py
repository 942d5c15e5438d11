#!/usr/bin/python3
"""Drives the message window the way a screen reader user's tools see it.

usage: a11y_message_window.py MODE OUTBOX RECIPIENT TEXT -- PROGRAM [ARGS...]

Runs inside a private D-Bus session on the caller's display: starts the
accessibility bus, then the program, and finds the program's window on the
accessibility registry. MODE "dump" prints the window's tree and stops;
"send" also checks the controls' names and roles, types the recipient and
the message through the EditableText interface, presses "Send SMS" through
its Action interface and waits until OUTBOX holds a line. Exits 0 on success,
otherwise prints why and exits 1.
"""
import os
import subprocess
import sys
import time

import pyatspi

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

# (role, name) every message window shows; a control without a name is
# reported separately.
EXPECTED = [
    (pyatspi.ROLE_PUSH_BUTTON, "Send SMS"),
    (pyatspi.ROLE_PUSH_BUTTON, "Save"),
    (pyatspi.ROLE_PUSH_BUTTON, "Print"),
    (pyatspi.ROLE_PUSH_BUTTON, "Cut"),
    (pyatspi.ROLE_PUSH_BUTTON, "Copy"),
    (pyatspi.ROLE_PUSH_BUTTON, "Paste"),
    (pyatspi.ROLE_PUSH_BUTTON, "Open messages' list"),
    (pyatspi.ROLE_PUSH_BUTTON, "Font size"),
    (pyatspi.ROLE_PUSH_BUTTON, "Options"),
    (pyatspi.ROLE_PUSH_BUTTON, "Help"),
    (pyatspi.ROLE_PUSH_BUTTON, "About"),
    (pyatspi.ROLE_PUSH_BUTTON, "To..."),
    (pyatspi.ROLE_TEXT, "Recipients"),
    (pyatspi.ROLE_TEXT, "Message"),
    (pyatspi.ROLE_RADIO_BUTTON, "Replies go to phone"),
    (pyatspi.ROLE_RADIO_BUTTON, "Replies go to email"),
    (pyatspi.ROLE_CHECK_BOX, "Send this SMS later"),
    (pyatspi.ROLE_LABEL, "Characters: 0, Messages: 0"),
]

# Roles a user operates; each needs a name a screen reader can announce.
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_TEXT, pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE,
    pyatspi.ROLE_LIST, pyatspi.ROLE_DATE_EDITOR,
}


def wait_for(what, probe, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    sys.exit(f"timed out waiting for {what}")


def walk(acc, depth=0):
    yield depth, acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def message_window(app_name):
    def probe():
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.name != app_name:
                continue
            for i in range(app.childCount):
                frame = app.getChildAtIndex(i)
                if frame is not None and frame.getRole() == pyatspi.ROLE_FRAME:
                    return frame
        return None
    return wait_for(f"the window of {app_name!r} on the accessibility registry", probe, 30)


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def dump(nodes):
    for depth, acc in nodes:
        line = f"{'  ' * depth}{acc.getRoleName()}: {acc.name!r}"
        if acc.getRole() == pyatspi.ROLE_TEXT:
            t = acc.queryText()
            line += f" holds {t.getText(0, t.characterCount)!r}"
        print(line)
    sys.stdout.flush()


def check_names(nodes):
    """The faults: expected (role, name) pairs missing, showing controls unnamed."""
    seen = {(acc.getRole(), acc.name) for _, acc in nodes}
    faults = [f"missing {role}: {name!r}"
              for role, name in EXPECTED if (role, name) not in seen]
    faults += [f"unnamed {acc.getRoleName()}" for _, acc in nodes
               if acc.getRole() in CONTROL_ROLES and not acc.name and showing(acc)]
    return faults


def find(nodes, role, name):
    return next((acc for _, acc in nodes if acc.getRole() == role and acc.name == name), None)


def set_text(nodes, name, text):
    field = find(nodes, pyatspi.ROLE_TEXT, name)
    if field is None:
        sys.exit(f"no text field named {name!r}")
    field.queryEditableText().setTextContents(text)
    t = field.queryText()
    if t.getText(0, t.characterCount) != text:
        sys.exit(f"{name!r} holds {t.getText(0, t.characterCount)!r}, not {text!r}")


def send(frame, outbox, recipient, text):
    nodes = list(walk(frame))
    faults = check_names(nodes)
    recipients = find(nodes, pyatspi.ROLE_TEXT, "Recipients")
    if recipients is not None and not recipients.description:
        faults.append("the recipients field does not say how to type recipients")
    if faults:
        sys.exit("\n".join(faults))
    set_text(nodes, "Recipients", recipient)
    set_text(nodes, "Message", text)
    button = find(nodes, pyatspi.ROLE_PUSH_BUTTON, "Send SMS")
    # The window enables Send when it is next idle after the text came.
    wait_for("Send SMS to be enabled",
             lambda: button.getState().contains(pyatspi.STATE_SENSITIVE), 10)
    button.queryAction().doAction(0)
    print("pressed Send SMS")
    try:
        wait_for(f"a line in {outbox}",
                 lambda: os.path.exists(outbox) and os.path.getsize(outbox) > 0, 30)
    except SystemExit:
        # What the program shows instead tells why.
        dump(list(walk(frame.parent)))
        raise


def main():
    sep = sys.argv.index("--")
    mode, outbox, recipient, text = sys.argv[1:sep]
    program = sys.argv[sep + 1:]
    env = {k: v for k, v in os.environ.items() if k not in ("NO_AT_BRIDGE", "GTK_MODULES")}
    launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], env=env)
    app = None
    try:
        wait_for("the accessibility bus", lambda: subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
             "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
            capture_output=True).returncode == 0, 15)
        app = subprocess.Popen(program, env=env)
        frame = message_window(os.path.basename(program[0]))
        # The window registers before its controls are all there.
        time.sleep(0.5)
        dump(list(walk(frame)))
        if mode == "send":
            send(frame, outbox, recipient, text)
    finally:
        for child in (app, launcher):
            if child is not None:
                child.terminate()
                try:
                    child.wait(10)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()


if __name__ == "__main__":
    main()
