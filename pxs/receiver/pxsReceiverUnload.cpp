// Unloading the library stops everything, as the host's own call would.
#include "pxsReceiverInterface.h"

__attribute__((destructor)) static void pxsReceiverUnload() {
    kel_receiver_lib_fini();
}
