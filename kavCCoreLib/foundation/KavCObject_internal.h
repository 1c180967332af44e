// kavCCoreLib/foundation/KavCObject_internal.h
#pragma once
#include "kavCCoreLib/foundation/KavCObject.h"

#include <cstdint>

// The instance size a class gives its objects: its own, else the first
// non-zero one up the chain; 0 when none.
uint32_t _kav_obj_class_instance_size(const KavCObject_class_t *class_p);
