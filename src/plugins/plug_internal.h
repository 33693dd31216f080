// What the loader needs of the hook and event-type registries to take back everything a plug-in
// registered during an init that then failed.
#pragma once

struct EventTypeRecord;

namespace plugdetail {

// The last event type registered so far, NULL while there is none.
EventTypeRecord *lastEventType();
// Frees every event type registered after mark (all of them for NULL).
void dropEventTypesAfter(EventTypeRecord *mark);

}  // namespace plugdetail
