// Built with the view of the can layer: its own headers are in it, so this
// include must compile, as the include of the other probe must not.
#include "can/CanFrame.h"
