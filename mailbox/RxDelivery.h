// The receive path of the wrapper: the layer's client callback and the
// wrapper's delivery thread.
#pragma once

#include "device/rp1210/DeviceBase.h"  // PASSTHRU_MSG, PROTOCOL_RX_CALLBACK

class CProtocolBase;

// The receive callback handed to every data link's RP1210_ClientConnect. It
// runs on the device's receive thread, copies the record into the wrapper's
// bounded delivery queue and returns.
void OnRxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);
// Starts the delivery thread (the first handle; a running thread is kept).
void StartDelivery();
// Empties the delivery queue (RestoreKVX).
void EmptyDelivery();
// Stops and joins the delivery thread (library unload).
void StopDelivery();
