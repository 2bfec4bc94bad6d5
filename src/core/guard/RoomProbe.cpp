// Compiled only by the tests that prove the core's rooms, as part of one room: the header of a
// room it may see must be found, then the header of a room it may not see must not.
#include TRELVANIK_PROBE_SEEN
#include TRELVANIK_PROBE_UNSEEN
