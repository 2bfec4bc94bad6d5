// Built only by the test that proves the list window's room cannot reach the main window's:
// this include must fail.
#include "app/mainfrm.h"
