// An image room that prints: the include check must refuse this.
#include "host/cli/reporting.h"
