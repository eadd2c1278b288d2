// The core suite's private test format, built into this suite as well: the progressive display
// needs a reader to decode from.
#include "../core/fake_format.cpp"
