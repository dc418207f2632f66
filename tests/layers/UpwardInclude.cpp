// Built with the view of the can layer, which links nothing: platform lies
// outside it, so this include must find no file (see CMakeLists.txt here).
#include "platform/Console.h"
