#!/usr/bin/python3
"""The X clipboard, as another application uses it.

    area_de_transferencia.py ARQUIVO   holds the text of ARQUIVO on the clipboard, as an
                                       application that copied it does, until its standard
                                       input closes; writes "pronto" once it holds it
    area_de_transferencia.py --ler     writes the clipboard's text, as UTF-8, and ends

DISPLAY names the X server.
"""
import sys
import threading

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def segurar(arquivo):
    with open(arquivo, encoding="utf-8") as f:
        texto = f.read()
    Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(texto, -1)
    # Closing standard input ends the hold; it is read on a thread while the main loop
    # serves the pastes.
    threading.Thread(target=lambda: (sys.stdin.read(), GLib.idle_add(Gtk.main_quit)), daemon=True).start()
    GLib.idle_add(lambda: print("pronto", flush=True) and False)
    Gtk.main()


def ler():
    texto = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or ""
    sys.stdout.buffer.write(texto.encode())


if __name__ == "__main__":
    ler() if sys.argv[1] == "--ler" else segurar(sys.argv[1])
