// kavCCoreLib/foundation/KavCObjectRecord.cpp
#include "kavCCoreLib/foundation/KavCObjectRecord.h"
#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

// Attaches the extra attributes at most once: a repeated call returns early and so keeps existing
// children and event descriptors, while after a failed allocation the null field lets a later call
// try again.
void kav_base_obj_allocate_spec_attr(KavCObject_t *obj) {
    if (obj == nullptr || obj->base_spec_attr != nullptr) return;
    void *p = kav_mem_alloc(sizeof(_kav_obj_spec_attr_t));
    if (p != nullptr) std::memset(p, 0, sizeof(_kav_obj_spec_attr_t));
    obj->base_spec_attr = static_cast<_kav_obj_spec_attr_t *>(p);
    if (obj->base_spec_attr == nullptr) {
        KavCAssert_fail("obj->base_spec_attr != NULL", __FILE__, __LINE__, __func__, "Out of memory");
    }
}
