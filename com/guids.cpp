// The one definition of the library's, the interface's and the class's GUIDs, from the IDL.
#include <initguid.h>

#include "Quelvar_h.h"
