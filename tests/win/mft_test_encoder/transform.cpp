/*
 * Acts as a synchronous Media Foundation transform that turns NV12 pictures into lossless H.264
 * and misbehaves on request, as the words in b_ say. The output type has to be set before the
 * input type, whose size is checked against it. ProcessInput copies a picture into the single slot
 * pending_; ProcessOutput takes it out, lets pcmWriter encode it and fills a sample. Messages and
 * ICodecAPI settings decide when a key frame comes, while a bit rate is only logged. The mutex mu_
 * guards the stream state, and the scripted hangs run before it is taken.
 */
#include "transform.h"

#include <codecapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <strmif.h>

#include <atomic>
#include <cstring>
#include <new>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "behaviour.h"
#include "h264_pcm.h"

namespace mfttest {

namespace {

// Raised by the constructor and lowered by the destructor; DllCanUnloadNow reads it through
// liveTransforms.
std::atomic<LONG> live{0};

const GUID kRateControlMode = {STATIC_CODECAPI_AVEncCommonRateControlMode};
const GUID kMeanBitRate = {STATIC_CODECAPI_AVEncCommonMeanBitRate};
const GUID kLowLatencyMode = {STATIC_CODECAPI_AVLowLatencyMode};
const GUID kBPictureCount = {STATIC_CODECAPI_AVEncMPVDefaultBPictureCount};
const GUID kGOPSize = {STATIC_CODECAPI_AVEncMPVGOPSize};
const GUID kForceKeyFrame = {STATIC_CODECAPI_AVEncVideoForceKeyFrame};

// The result is more than log text: SetValue compares it, and "other" is what makes SetValue and
// IsSupported turn a setting down.
std::string settingName(const GUID& g) {
  if (g == kRateControlMode) return "RateControlMode";
  if (g == kMeanBitRate) return "MeanBitRate";
  if (g == kLowLatencyMode) return "LowLatencyMode";
  if (g == kBPictureCount) return "BPictureCount";
  if (g == kGOPSize) return "GOPSize";
  if (g == kForceKeyFrame) return "ForceKeyFrame";
  return "other";
}

// Only the types VT_UI4 and VT_BOOL show their value; for the rest the log gets the type number.
std::string variantText(const VARIANT& v) {
  if (v.vt == VT_UI4) return "ui4:" + std::to_string(v.ulVal);
  if (v.vt == VT_BOOL) return std::string("bool:") + (v.boolVal ? "true" : "false");
  return "vt:" + std::to_string(v.vt);
}

// Tells whether the key is present, whatever its type. The fetched value may own memory, such as a
// string or blob, so it is cleared even though nobody reads it.
bool hasItem(IMFMediaType* t, const GUID& key) {
  PROPVARIANT v;
  PropVariantInit(&v);
  const bool has = SUCCEEDED(t->GetItem(key, &v));
  PropVariantClear(&v);
  return has;
}

// One object behind two interfaces with a shared reference count. The count starts at 1 for the
// creator, and the private destructor leaves Release as the only way to destroy it.
class transform final : public IMFTransform, public ICodecAPI {
 public:
  transform() : b_(behaviour::fromEnvironment()) {
    live++;
    MFCreateAttributes(&attrs_, 4);
  }

  // IUnknown, for both interfaces.
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMFTransform) {
      *out = static_cast<IMFTransform*>(this);
    } else if (riid == IID_ICodecAPI && !b_.has("no-codecapi")) {
      *out = static_cast<ICodecAPI*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because the members are gone after delete.
    const LONG n = --refs_;
    if (n == 0) {
      // Runs before delete, so the caller's last Release itself blocks while the object is still
      // whole.
      hang("close");
      logCall("Release last");
      delete this;
    }
    return ULONG(n);
  }

  // IMFTransform.
  STDMETHODIMP GetStreamLimits(DWORD* inMin, DWORD* inMax, DWORD* outMin, DWORD* outMax) override {
    if (!inMin || !inMax || !outMin || !outMax) return E_POINTER;
    *inMin = *inMax = *outMin = *outMax = 1;
    return S_OK;
  }
  STDMETHODIMP GetStreamCount(DWORD* in, DWORD* out) override {
    if (!in || !out) return E_POINTER;
    *in = *out = 1;
    return S_OK;
  }
  STDMETHODIMP GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO* info) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!info) return E_POINTER;
    std::lock_guard lock(mu_);
    *info = {};
    // NV12 has a full luma plane and half as much chroma: 328x248 gives 81344 * 3 / 2 = 122016
    // bytes. Before an output type is set the size is 0.
    info->cbSize = DWORD(w_) * h_ * 3 / 2;
    return S_OK;
  }
  STDMETHODIMP GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!info) return E_POINTER;
    std::lock_guard lock(mu_);
    *info = {};
    info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
    // Tells the caller to leave pSample null; ProcessOutput then insists on that.
    if (b_.has("provides-samples")) info->dwFlags |= MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    info->cbSize = maxPictureBytes();
    logCall("GetOutputStreamInfo size=" + std::to_string(info->cbSize) +
            (b_.has("provides-samples") ? " provides-samples" : ""));
    return S_OK;
  }
  STDMETHODIMP GetAttributes(IMFAttributes** out) override {
    if (!out) return E_POINTER;
    if (!attrs_) return E_NOTIMPL;
    // The caller gets a reference of its own and must release it.
    attrs_->AddRef();
    *out = attrs_;
    return S_OK;
  }
  STDMETHODIMP GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  STDMETHODIMP GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  STDMETHODIMP DeleteInputStream(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }

  STDMETHODIMP GetInputAvailableType(DWORD id, DWORD index, IMFMediaType** out) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (index > 0) return MF_E_NO_MORE_TYPES;
    std::lock_guard lock(mu_);
    // The input type is derived from the output's size, so there is nothing to offer before the
    // output is set.
    if (!outType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return typeLike(MFVideoFormat_NV12, out);
  }
  STDMETHODIMP GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType** out) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (index > 0) return MF_E_NO_MORE_TYPES;
    std::lock_guard lock(mu_);
    logCall("GetOutputAvailableType");
    // Tests the size rather than outType_, because a stream change clears outType_ but keeps the
    // size. The caller can therefore still ask here for the type to set again.
    if (w_ == 0) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return typeLike(MFVideoFormat_H264, out);
  }

  // Checks a proposed type, logs the verdict and, unless it is only a test, makes it the current
  // output with a fresh writer. The optional attributes for colour and profile are looked for
  // separately so that a test can refuse just one of them and watch the caller retry without it.
  STDMETHODIMP SetOutputType(DWORD id, IMFMediaType* t, DWORD flags) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    // Only the first call can hang, and it does so before mu_ is taken, so other methods stay
    // callable meanwhile.
    if (!startHung_) {
      startHung_ = true;
      hang("start");
    }
    std::lock_guard lock(mu_);
    if (!t) return E_INVALIDARG;
    const bool colour = hasItem(t, MF_MT_VIDEO_NOMINAL_RANGE), profile = hasItem(t, MF_MT_MPEG2_PROFILE);
    UINT32 w = 0, h = 0;
    GUID sub{};
    // Width and height must be even because NV12 and the cropping in the stream both count in
    // steps of 2 pixels. The refusal after a stream change applies only once that change was
    // reported.
    const bool ok = SUCCEEDED(t->GetGUID(MF_MT_SUBTYPE, &sub)) && sub == MFVideoFormat_H264 &&
                    SUCCEEDED(MFGetAttributeSize(t, MF_MT_FRAME_SIZE, &w, &h)) && w >= 16 && h >= 16 &&
                    w % 2 == 0 && h % 2 == 0 && !b_.has("out-refuse-all") &&
                    !(streamChanged_ && b_.has("stream-change-fails")) &&
                    !(colour && b_.has("out-refuse-colour")) && !(profile && b_.has("out-refuse-profile"));
    logCall(std::string("SetOutputType profile=") + (profile ? "1" : "0") + " colour=" + (colour ? "1" : "0") +
            " size=" + std::to_string(w) + "x" + std::to_string(h) + (ok ? " accepted" : " refused"));
    if (!ok) return MF_E_INVALIDMEDIATYPE;
    // A test call is answered and logged but must leave the current type untouched.
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
    if (outType_) outType_->Release();
    // Keeps a copy of the attributes, so publishHeader can add to it without altering the caller's
    // object.
    MFCreateMediaType(&outType_);
    t->CopyAllItems(outType_);
    w_ = int(w);
    h_ = int(h);
    // A new writer starts its frame numbers at 0 and is bound to this size.
    writer_.emplace(w_, h_);
    // With "late-header" the blob is held back until ProcessOutput has delivered a picture; a type
    // set after that gets its header at once.
    if (!b_.has("late-header") || pictures_ > 0) publishHeader();
    return S_OK;
  }
  STDMETHODIMP SetInputType(DWORD id, IMFMediaType* t, DWORD flags) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mu_);
    if (!outType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (!t) return E_INVALIDARG;
    const bool colour = hasItem(t, MF_MT_VIDEO_NOMINAL_RANGE);
    UINT32 w = 0, h = 0;
    GUID sub{};
    // The writer does no scaling, so the input must have exactly the size of the output.
    const bool ok = SUCCEEDED(t->GetGUID(MF_MT_SUBTYPE, &sub)) && sub == MFVideoFormat_NV12 &&
                    SUCCEEDED(MFGetAttributeSize(t, MF_MT_FRAME_SIZE, &w, &h)) && int(w) == w_ && int(h) == h_ &&
                    !b_.has("in-refuse-all") && !(colour && b_.has("in-refuse-colour"));
    logCall(std::string("SetInputType colour=") + (colour ? "1" : "0") + (ok ? " accepted" : " refused"));
    if (!ok) return MF_E_INVALIDMEDIATYPE;
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
    inputSet_ = true;
    return S_OK;
  }
  STDMETHODIMP GetInputCurrentType(DWORD id, IMFMediaType** out) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mu_);
    if (!inputSet_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return typeLike(MFVideoFormat_NV12, out);
  }
  STDMETHODIMP GetOutputCurrentType(DWORD id, IMFMediaType** out) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!out) return E_POINTER;
    std::lock_guard lock(mu_);
    if (!outType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    IMFMediaType* t = nullptr;
    HRESULT hr = MFCreateMediaType(&t);
    if (FAILED(hr)) return hr;
    // The copy carries MF_MT_MPEG_SEQUENCE_HEADER once publishHeader has stored it, which is how a
    // caller gets SPS and PPS.
    outType_->CopyAllItems(t);
    *out = t;
    return S_OK;
  }
  STDMETHODIMP GetInputStatus(DWORD id, DWORD* flags) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    // Input and output status are opposites, since the one slot is either free for input or holds
    // a picture.
    std::lock_guard lock(mu_);
    *flags = pending_ ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
  }
  STDMETHODIMP GetOutputStatus(DWORD* flags) override {
    std::lock_guard lock(mu_);
    *flags = pending_ ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
    return S_OK;
  }
  STDMETHODIMP SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHODIMP ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }

  STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE msg, ULONG_PTR) override {
    std::lock_guard lock(mu_);
    switch (msg) {
      case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING: {
        UINT32 low = 0;
        // Read when streaming begins, so the log shows whether the caller set MF_LOW_LATENCY in
        // time.
        if (attrs_) attrs_->GetUINT32(MF_LOW_LATENCY, &low);
        logCall("ProcessMessage BEGIN_STREAMING low-latency=" + std::to_string(low));
        return S_OK;
      }
      case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        logCall("ProcessMessage START_OF_STREAM");
        // The first picture after a start must be an IDR, or a decoder would have nowhere to
        // begin.
        forceKey_ = true;
        return S_OK;
      case MFT_MESSAGE_COMMAND_DRAIN:
        logCall("ProcessMessage COMMAND_DRAIN");
        return S_OK;
      case MFT_MESSAGE_COMMAND_FLUSH:
        logCall("ProcessMessage COMMAND_FLUSH");
        // Drops the waiting picture only; a key frame request and the count since the last key
        // frame survive a flush.
        pending_.reset();
        return S_OK;
      default:
        logCall("ProcessMessage " + std::to_string(int(msg)));
        return S_OK;
    }
  }

  // Accepts one picture and copies it out of the caller's sample, so the sample is free again on
  // return. While a picture waits in pending_, the answer is MF_E_NOTACCEPTING and the caller must
  // fetch output first.
  STDMETHODIMP ProcessInput(DWORD id, IMFSample* s, DWORD) override {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!s) return E_POINTER;
    // Blocks before mu_ is taken, so a hung call does not hold up the other methods.
    hang("encode");
    std::lock_guard lock(mu_);
    if (!inputSet_ || !outType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    LONGLONG time = 0;
    s->GetSampleTime(&time);
    if (pending_ || b_.has("refuse-input")) {
      logCall("ProcessInput time=" + std::to_string(time) + " not-accepting");
      return MF_E_NOTACCEPTING;
    }
    IMFMediaBuffer* buf = nullptr;
    HRESULT hr = s->ConvertToContiguousBuffer(&buf);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    DWORD len = 0;
    hr = buf->Lock(&p, nullptr, &len);
    if (SUCCEEDED(hr)) {
      // A buffer of any other length is not stored, because the writer reads exactly width *
      // height * 3 / 2 bytes.
      if (len == DWORD(w_) * h_ * 3 / 2) pending_.emplace(frame{std::vector<uint8_t>(p, p + len), time, false});
      buf->Unlock();
    }
    buf->Release();
    if (FAILED(hr)) return hr;
    // The slot was empty on the way in, so if it is still empty here the length was wrong.
    if (!pending_) return MF_E_INVALID_STREAM_DATA;
    logCall("ProcessInput time=" + std::to_string(time) + " accepted");
    return S_OK;
  }

  // The checks run in a fixed order: no picture, delay, scripted failure, stream change, then
  // encoding. The picture leaves pending_ only after all of them, so one that meets a stream
  // change is still there when the caller has set the type again.
  STDMETHODIMP ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* recs, DWORD* status) override {
    if (count != 1 || !recs || !status) return E_INVALIDARG;
    *status = 0;
    std::lock_guard lock(mu_);
    if (!outType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // "endless" needs a picture to repeat, so it starts only after one has been delivered.
    if (!pending_ && (!b_.has("endless") || last_.empty())) {
      logCall("ProcessOutput need-more-input");
      return MF_E_TRANSFORM_NEED_MORE_INPUT;
    }
    // With "delay", picture A is first held and marked ripe. Input B then meets MF_E_NOTACCEPTING,
    // the next ProcessOutput delivers A, and only then is B accepted.
    if (pending_ && b_.has("delay") && !pending_->ripe) {
      pending_->ripe = true;  // comes out after the next input
      logCall("ProcessOutput need-more-input (holding)");
      return MF_E_TRANSFORM_NEED_MORE_INPUT;
    }
    if (b_.has("output-fails")) {
      logCall("ProcessOutput failed");
      return E_FAIL;
    }
    if ((b_.has("stream-change") || b_.has("stream-change-fails")) && !streamChanged_) {
      // Never reset, so a transform reports a single stream change.
      streamChanged_ = true;
      outType_->Release();
      // From here ProcessInput and ProcessOutput answer MF_E_TRANSFORM_TYPE_NOT_SET until
      // SetOutputType succeeds.
      outType_ = nullptr;
      recs[0].dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
      logCall("ProcessOutput stream-change");
      return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    // Without a waiting picture only "endless" gets this far, and it repeats the last picture with
    // its old time stamp.
    const frame f = pending_ ? std::move(*pending_) : frame{last_, lastTime_, false};
    pending_.reset();
    // With gop_ = 3, sinceKey_ runs 0, 1, 2 after a key frame and 2 + 1 >= 3 makes the next one
    // key, so pictures 0, 3 and 6 are key frames. With gop_ = 0 only forced key frames occur.
    const bool key = forceKey_ || (gop_ > 0 && sinceKey_ + 1 >= gop_);
    std::vector<uint8_t> bytes = writer_->picture(f.nv12, key, b_.has("inline-header"));
    forceKey_ = false;
    sinceKey_ = key ? 0 : sinceKey_ + 1;
    last_ = f.nv12;
    lastTime_ = f.time;

    IMFSample* s = recs[0].pSample;
    bool own = false;
    if (b_.has("provides-samples")) {
      // The transform allocates here, so a sample from the caller breaks the agreement made in
      // GetOutputStreamInfo.
      if (s) return E_INVALIDARG;
      HRESULT hr = MFCreateSample(&s);
      if (FAILED(hr)) return hr;
      IMFMediaBuffer* buf = nullptr;
      hr = MFCreateMemoryBuffer(DWORD(bytes.size()), &buf);
      if (FAILED(hr)) {
        s->Release();
        return hr;
      }
      s->AddBuffer(buf);
      // The sample holds its own reference to the buffer, so this one can go.
      buf->Release();
      own = true;
    }
    // Without "provides-samples" the caller has to bring the sample and its buffer.
    if (!s) return E_INVALIDARG;
    IMFMediaBuffer* buf = nullptr;
    HRESULT hr = s->GetBufferByIndex(0, &buf);
    if (SUCCEEDED(hr)) {
      BYTE* p = nullptr;
      DWORD max = 0;
      hr = buf->Lock(&p, &max, nullptr);
      if (SUCCEEDED(hr)) {
        // Nothing is written unless the whole picture fits; a cut access unit would be useless to
        // a decoder.
        if (max >= bytes.size()) std::memcpy(p, bytes.data(), bytes.size());
        buf->Unlock();
        // The current length is what tells the caller how many bytes are valid, as the buffer
        // itself is usually larger.
        hr = max >= bytes.size() ? buf->SetCurrentLength(DWORD(bytes.size())) : MF_E_BUFFERTOOSMALL;
      }
      buf->Release();
    }
    if (FAILED(hr)) {
      // Only a sample made here is released; one from the caller stays the caller's.
      if (own) s->Release();
      logCall("ProcessOutput failed");
      return hr;
    }
    s->SetSampleTime(f.time);
    // The mark by which the caller tells key frames from the others without parsing the stream.
    s->SetUINT32(MFSampleExtension_CleanPoint, key ? 1 : 0);
    // Handed over last, with its reference, so a failure never leaves a released pointer in the
    // record.
    if (own) recs[0].pSample = s;
    pictures_++;
    // pictures_ has just been raised, so 1 means the first picture went out before its header was
    // known.
    if (b_.has("late-header") && pictures_ == 1) publishHeader();
    logCall("ProcessOutput time=" + std::to_string(f.time) + " key=" + (key ? "1" : "0") +
            " bytes=" + std::to_string(bytes.size()));
    return S_OK;
  }

  // ICodecAPI.
  STDMETHODIMP IsSupported(const GUID* api) override {
    return api && settingName(*api) != "other" ? S_OK : E_NOTIMPL;
  }
  STDMETHODIMP IsModifiable(const GUID* api) override { return IsSupported(api); }
  STDMETHODIMP GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP SetValue(const GUID* api, VARIANT* v) override {
    if (!api || !v) return E_POINTER;
    const std::string name = settingName(*api);
    // The first MeanBitRate is the initial setup and counts as no change; the second and later
    // ones do. The counter moves only for this setting, because && stops at the name.
    const bool change = name == "MeanBitRate" && bitrateSet_++ > 0;
    if (change) hang("bitrate");
    std::lock_guard lock(mu_);
    const bool refused = name == "other" || (name == "ForceKeyFrame" && b_.has("key-fail")) ||
                         (change && b_.has("bitrate-fails"));
    logCall("SetValue " + name + " " + variantText(*v) + (refused ? " refused" : ""));
    if (refused) return E_FAIL;
    // A request stays set until the next picture is encoded, and a value of 0 does not withdraw
    // it.
    if (name == "ForceKeyFrame" && v->ulVal) forceKey_ = true;
    if (name == "GOPSize") gop_ = v->ulVal;
    return S_OK;
  }
  STDMETHODIMP RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetAllDefaults() override { return E_NOTIMPL; }
  STDMETHODIMP SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAllSettings(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP SetAllSettings(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

 private:
  // A picture waiting for output. ripe is used by "delay" alone and means it was held back once
  // already.
  struct frame {
    std::vector<uint8_t> nv12;
    LONGLONG time = 0;
    bool ripe = false;
  };

  ~transform() {
    if (outType_) outType_->Release();
    if (attrs_) attrs_->Release();
    live--;
  }

  // Logs both ends of the wait, so a test can see whether a call was entered and whether it came
  // back. Callers must not hold mu_, or every other method would block as well.
  void hang(const std::string& call) {
    if (!b_.has("hang-" + call)) return;
    logCall("hang " + call);
    Sleep(b_.hangMs);
    logCall("hang over " + call);
  }

  // Worst case: every macroblock whole, and an emulation prevention byte
  // after every second byte.
  DWORD maxPictureBytes() const {
    // For 328x248 this is 21 * 16 = 336 macroblocks, so 336 * 390 * 3 / 2 + 1024 = 197584 bytes.
    // The samples of one macroblock take 256 + 2 * 64 = 384 bytes.
    const DWORD mbs = DWORD((w_ + 15) / 16) * DWORD((h_ + 15) / 16);
    return (mbs * 390) * 3 / 2 + 1024;
  }

  // The current output's kind of type, with subtype sub.
  HRESULT typeLike(const GUID& sub, IMFMediaType** out) {
    if (!out) return E_POINTER;
    IMFMediaType* t = nullptr;
    HRESULT hr = MFCreateMediaType(&t);
    if (FAILED(hr)) return hr;
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, sub);
    MFSetAttributeSize(t, MF_MT_FRAME_SIZE, UINT32(w_), UINT32(h_));
    // Media Foundation packs a ratio into 64 bits, numerator in the upper half: this is 30/1, used
    // when there is no output type to ask.
    UINT64 rate = (UINT64(30) << 32) | 1;
    if (outType_) outType_->GetUINT64(MF_MT_FRAME_RATE, &rate);
    t->SetUINT64(MF_MT_FRAME_RATE, rate);
    t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    *out = t;
    return S_OK;
  }

  // Stores SPS and PPS on the current output type, replacing an older blob. The caller must hold
  // mu_.
  void publishHeader() {
    if (!outType_ || !writer_) return;
    std::vector<uint8_t> h = writer_->header();
    outType_->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, h.data(), UINT32(h.size()));
  }

  std::atomic<LONG> refs_{1};
  // Fixed at construction, so it can be read without mu_, as hang and QueryInterface do.
  const behaviour b_;
  std::mutex mu_;
  IMFAttributes* attrs_ = nullptr;
  IMFMediaType* outType_ = nullptr;
  bool inputSet_ = false;
  int w_ = 0, h_ = 0;
  std::optional<pcmWriter> writer_;
  // The only input slot; full means ready for output and closed for input.
  std::optional<frame> pending_;
  std::vector<uint8_t> last_;  // the last picture, repeated by "endless"
  LONGLONG lastTime_ = 0;
  bool forceKey_ = false;
  // The key frame distance asked for, and the pictures delivered since the last key frame.
  UINT32 gop_ = 0, sinceKey_ = 0;
  int pictures_ = 0;
  bool streamChanged_ = false;
  bool startHung_ = false;
  // Atomic because SetValue counts before it takes mu_.
  std::atomic<int> bitrateSet_{0};
};

}  // namespace

// The new object already has one reference. QueryInterface adds the caller's and Release drops the
// first, so a refused interface destroys the object here, with the usual "Release last" in the
// log.
HRESULT newTransform(REFIID riid, void** out) {
  auto* t = new (std::nothrow) transform();
  if (!t) return E_OUTOFMEMORY;
  HRESULT hr = t->QueryInterface(riid, out);
  t->Release();
  return hr;
}

LONG liveTransforms() { return live.load(); }

}  // namespace mfttest
