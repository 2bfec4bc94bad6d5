// Stands first on the core libraries' include path: every Qt Gui header includes this one.
#error "the core libraries run without a display: no Qt Gui header here"
