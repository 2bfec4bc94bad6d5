// Stands first on the core libraries' include path: every Qt Widgets header includes this one.
#error "the core libraries run without a display: no Qt Widgets header here"
