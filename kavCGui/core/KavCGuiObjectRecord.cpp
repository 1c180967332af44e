// kavCGui/core/KavCGuiObjectRecord.cpp
#include "kavCGui/core/KavCGuiObjectRecord.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

// Gives an object its special attributes once: a repeated call keeps the existing block, and a new
// one is attached only after its defaults are set.
void kav_gui_obj_allocate_spec_attr(KavCGuiObject_t *obj) {
    if (obj->spec_attr != nullptr) return;
    _kav_gui_obj_spec_attr_t *attr = static_cast<_kav_gui_obj_spec_attr_t *>(kav_mem_alloc(sizeof *attr));
    if (attr == nullptr) return;
    std::memset(attr, 0, sizeof *attr);
    attr->scrollbar_mode = KAV_SCROLLBAR_MODE_AUTO;
    attr->scroll_dir = KAV_DIR_ALL;
    obj->spec_attr = attr;
}
