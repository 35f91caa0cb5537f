// The test encoder transform: a synchronous IMFTransform from NV12 to H.264
// with the codec settings interface, behaving as behaviour.h asks.
#pragma once

#include <windows.h>
#include <mftransform.h>

namespace mfttest {

// The class the agent creates: the Microsoft H.264 encoder's.
// {6CA50344-051A-4DED-9779-A43305165E35}
inline const CLSID kEncoderClass = {0x6ca50344, 0x051a, 0x4ded, {0x97, 0x79, 0xa4, 0x33, 0x05, 0x16, 0x5e, 0x35}};

HRESULT newTransform(REFIID riid, void** out);
// Transforms alive, for DllCanUnloadNow.
LONG liveTransforms();

}  // namespace mfttest
