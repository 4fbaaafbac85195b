/*
 * Defines each thread's pointer to its running expansion's Bridge, initially null.
 */
#include "host/bridge.h"

namespace quarnel::host {

constinit thread_local Bridge* BRIDGE_STATE = nullptr;

}  // namespace quarnel::host
