// kavCCoreLib/events/KavCObjEvent_internal.h
#pragma once
#include "kavCCoreLib/events/KavCObjEvent.h"

// The chain of running dispatches, for the object tree: a deletion keeps a
// marker record in the chain for as long as it runs, so it learns when a
// handler freed the object under it.
void _kav_event_chain_push(kav_event_t *e);
void _kav_event_chain_pop(kav_event_t *e);
