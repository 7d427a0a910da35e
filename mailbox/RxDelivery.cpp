#include "mailbox/RxDelivery.h"

// Placeholder until the receive path lands: nothing is delivered yet.
void OnRxMessage(PASSTHRU_MSG*, CProtocolBase*) {}
void StartDelivery() {}
void EmptyDelivery() {}
void StopDelivery() {}
