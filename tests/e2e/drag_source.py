"""A window that offers one file for dragging, as a file manager does (text/uri-list): the other
end of a real drag and drop in the tests. Usage: drag_source.py TITLE URI; it ends after one drag."""
import sys

import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

title, uri = sys.argv[1], sys.argv[2]
window = Gtk.Window(title=title)
window.set_default_size(120, 120)
window.move(0, 0)
area = Gtk.EventBox()
area.add(Gtk.Label(label="drag me"))
window.add(area)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
area.drag_source_add_uri_targets()
area.connect("drag-data-get", lambda widget, context, data, info, time: data.set_uris([uri]))
area.connect("drag-end", lambda *args: Gtk.main_quit())
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
