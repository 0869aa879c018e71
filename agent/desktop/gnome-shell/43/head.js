/* exported init */
const { Gio, GLib, Meta, Shell } = imports.gi;

