// The H.264 encoder: the Microsoft H.264 encoder transform driven directly
// through COM. Media Foundation objects belong to the thread that made them
// and a transform can hang inside a call, so each encoder owns a thread that
// makes, uses and releases all its COM objects; every call is a job handed to
// that thread with a time limit, and a missed limit breaks the encoder.
#include <windows.h>
#include <codecapi.h>
#include <strmif.h>
#include <mferror.h>
#include <mftransform.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/guard.h"
#include "platform/video_encoder.h"
#include "platform/win/capture_com.h"
#include "platform/win/mft_calls.h"

namespace platform {

const base::Error ErrVideoRestart = base::Sentinel("video encoder must be restarted");

namespace {

using namespace std::chrono_literals;

const base::Error ErrUnusable = base::Sentinel("h264: encoder unusable");
const base::Error ErrNoResponse = base::Sentinel("h264: encoder did not respond");

// {6CA50344-051A-4DED-9779-A43305165E35}
const CLSID kH264Encoder = {0x6ca50344, 0x051a, 0x4ded, {0x97, 0x79, 0xa4, 0x33, 0x05, 0x16, 0x5e, 0x35}};
const wchar_t kH264EncoderKey[] = L"CLSID\\{6CA50344-051A-4DED-9779-A43305165E35}";

const GUID kRateControlMode = {STATIC_CODECAPI_AVEncCommonRateControlMode};
const GUID kMeanBitRate = {STATIC_CODECAPI_AVEncCommonMeanBitRate};
const GUID kLowLatencyMode = {STATIC_CODECAPI_AVLowLatencyMode};
const GUID kBPictureCount = {STATIC_CODECAPI_AVEncMPVDefaultBPictureCount};
const GUID kGOPSize = {STATIC_CODECAPI_AVEncMPVGOPSize};
const GUID kForceKeyFrame = {STATIC_CODECAPI_AVEncVideoForceKeyFrame};

constexpr auto kStartLimit = 15s;
constexpr auto kEncodeLimit = 5s;
constexpr auto kBitrateLimit = 2s;
constexpr auto kCloseLimit = 2s;

base::Error comErr(const std::string& op, HRESULT hr) { return hresultError(op, static_cast<uint32_t>(hr)); }

// What the encoder thread and its owner share; the thread may outlive the
// owner when the transform hangs, so both hold it.
struct state {
  const int w, h;
  const LONGLONG frameDurationHNS;
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> job;  // offered, not yet taken
  bool stop = false;
  bool dead = false;
  std::atomic<bool> broken{false};
  std::mutex headerMu;
  std::vector<uint8_t> header;

  // Touched only by the encoder thread.
  IMFTransform* mft = nullptr;
  ICodecAPI* api = nullptr;
  IMFSample* outSample = nullptr;
  IMFMediaBuffer* outBuf = nullptr;
  bool providesSamples = false;
  UINT32 lastBitrate = 0;

  state(int w, int h, int fps) : w(w), h(h), frameDurationHNS(10000000 / fps) {}

  base::Status setValue(const GUID& key, VARTYPE vt, ULONG value) {
    if (!api) return base::Fail(ErrUnusable);
    VARIANT v;
    std::memset(&v, 0, sizeof v);
    v.vt = vt;
    if (vt == VT_BOOL)
      v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    else
      v.ulVal = value;
    HRESULT hr = api->SetValue(&key, &v);
    if (FAILED(hr)) return base::Fail(comErr("ICodecAPI::SetValue", hr));
    return {};
  }

  base::Result<IMFMediaType*> newMediaType(const GUID& subtype, UINT32 bitrate, bool profile, bool colour,
                                           int fps) {
    IMFMediaType* t = nullptr;
    HRESULT hr = mf().MFCreateMediaType(&t);
    if (FAILED(hr)) return base::Fail(comErr("MFCreateMediaType", hr));
    // Every attribute is set; the first failure is the one reported.
    std::optional<base::Error> first;
    auto note = [&](const char* op, HRESULT r) {
      if (FAILED(r) && !first) first = comErr(op, r);
    };
    note("SetGUID", t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
    note("SetGUID", t->SetGUID(MF_MT_SUBTYPE, subtype));
    note("SetUINT64", t->SetUINT64(MF_MT_FRAME_SIZE, (UINT64(w) << 32) | UINT32(h)));
    note("SetUINT64", t->SetUINT64(MF_MT_FRAME_RATE, (UINT64(fps) << 32) | 1));
    note("SetUINT64", t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, 0x0000000100000001ULL));
    note("SetUINT32", t->SetUINT32(MF_MT_INTERLACE_MODE, 2));
    if (bitrate > 0) note("SetUINT32", t->SetUINT32(MF_MT_AVG_BITRATE, bitrate));
    if (profile) note("SetUINT32", t->SetUINT32(MF_MT_MPEG2_PROFILE, 77));
    if (colour) {
      note("SetUINT32", t->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, 2));
      note("SetUINT32", t->SetUINT32(MF_MT_YUV_MATRIX, 1));
      note("SetUINT32", t->SetUINT32(MF_MT_VIDEO_PRIMARIES, 2));
      note("SetUINT32", t->SetUINT32(MF_MT_TRANSFER_FUNCTION, 5));
    }
    if (first) {
      comRelease(t);
      return base::Fail(*first);
    }
    return t;
  }

  // Tries the variants in order until the transform takes one.
  base::Status setType(bool output, const GUID& subtype, UINT32 bitrate, int fps) {
    struct variant {
      bool profile, colour;
    };
    const std::vector<variant> variants = output ? std::vector<variant>{{true, true}, {true, false}, {false, false}}
                                                 : std::vector<variant>{{false, true}, {false, false}};
    HRESULT last = E_FAIL;
    for (const auto& v : variants) {
      auto t = newMediaType(subtype, bitrate, v.profile, v.colour, fps);
      if (!t) return base::Fail(t.error());
      HRESULT hr = output ? mft->SetOutputType(0, *t, 0) : mft->SetInputType(0, *t, 0);
      comRelease(*t);
      if (SUCCEEDED(hr)) return {};
      last = hr;
    }
    return base::Fail(comErr(output ? "SetOutputType" : "SetInputType", last));
  }

  void readHeader() {
    IMFMediaType* t = nullptr;
    if (FAILED(mft->GetOutputCurrentType(0, &t))) return;
    UINT32 size = 0;
    if (SUCCEEDED(t->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size)) && size >= 1 && size <= 4096) {
      std::vector<uint8_t> blob(size);
      UINT32 got = 0;
      if (SUCCEEDED(t->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, blob.data(), size, &got)) && got != 0) {
        blob.resize(got);
        std::lock_guard lock(headerMu);
        header = std::move(blob);
      }
    }
    comRelease(t);
  }

  base::Status init(int fps, UINT32 bitrate) {
    HRESULT hr = CoCreateInstance(kH264Encoder, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                                  reinterpret_cast<void**>(&mft));
    if (FAILED(hr)) return base::Fail(comErr("CoCreateInstance(H264 encoder)", hr));
    IMFAttributes* attrs = nullptr;
    if (SUCCEEDED(mft->GetAttributes(&attrs)) && attrs) {
      attrs->SetUINT32(MF_LOW_LATENCY, 1);
      comRelease(attrs);
    }
    if (auto st = setType(true, MFVideoFormat_H264, bitrate, fps); !st) return st;
    if (auto st = setType(false, MFVideoFormat_NV12, 0, fps); !st) return st;
    if (FAILED(mft->QueryInterface(IID_ICodecAPI, reinterpret_cast<void**>(&api)))) api = nullptr;
    // Without these the transform's defaults apply; failures are ignored.
    (void)setValue(kRateControlMode, VT_UI4, 0);
    (void)setValue(kMeanBitRate, VT_UI4, bitrate);
    (void)setValue(kLowLatencyMode, VT_BOOL, 1);
    (void)setValue(kBPictureCount, VT_UI4, 0);
    (void)setValue(kGOPSize, VT_UI4, 3600);
    lastBitrate = bitrate;

    MFT_OUTPUT_STREAM_INFO info{};
    hr = mft->GetOutputStreamInfo(0, &info);
    if (FAILED(hr)) return base::Fail(comErr("GetOutputStreamInfo", hr));
    providesSamples = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
    if (!providesSamples) {
      DWORD size = std::max<DWORD>(info.cbSize, DWORD(w) * DWORD(h));
      hr = mf().MFCreateMemoryBuffer(size, &outBuf);
      if (FAILED(hr)) return base::Fail(comErr("MFCreateMemoryBuffer(output)", hr));
      hr = mf().MFCreateSample(&outSample);
      if (FAILED(hr)) return base::Fail(comErr("MFCreateSample(output)", hr));
      hr = outSample->AddBuffer(outBuf);
      if (FAILED(hr)) return base::Fail(comErr("AddBuffer(output)", hr));
    }
    hr = mft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    if (FAILED(hr)) return base::Fail(comErr("BEGIN_STREAMING", hr));
    hr = mft->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    if (FAILED(hr)) return base::Fail(comErr("START_OF_STREAM", hr));
    readHeader();
    return {};
  }

  void release() {
    comRelease(outSample);
    comRelease(outBuf);
    comRelease(api);
    comRelease(mft);
  }

  base::Status readSample(IMFSample* s, std::vector<uint8_t>& out) {
    IMFMediaBuffer* buf = nullptr;
    HRESULT hr = s->ConvertToContiguousBuffer(&buf);
    if (FAILED(hr)) return base::Fail(comErr("ConvertToContiguousBuffer", hr));
    BYTE* p = nullptr;
    DWORD len = 0;
    hr = buf->Lock(&p, nullptr, &len);
    if (FAILED(hr)) {
      comRelease(buf);
      return base::Fail(comErr("Lock(output)", hr));
    }
    if (len > 0) out.insert(out.end(), p, p + len);
    buf->Unlock();
    comRelease(buf);
    return {};
  }

  base::Status renegotiateOutput() {
    IMFMediaType* t = nullptr;
    HRESULT hr = mft->GetOutputAvailableType(0, 0, &t);
    if (FAILED(hr)) return base::Fail(comErr("GetOutputAvailableType", hr));
    hr = mft->SetOutputType(0, t, 0);
    comRelease(t);
    if (FAILED(hr)) return base::Fail(comErr("SetOutputType", hr));
    return {};
  }

  base::Status drain(std::vector<uint8_t>& out) {
    std::vector<uint8_t> got;
    for (int pass = 0; pass < 8; pass++) {
      MFT_OUTPUT_DATA_BUFFER rec{};
      rec.dwStreamID = 0;
      rec.pSample = providesSamples ? nullptr : outSample;
      DWORD status = 0;
      HRESULT hr = mft->ProcessOutput(0, 1, &rec, &status);
      if (rec.pEvents) comRelease(rec.pEvents);
      if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
        if (auto st = renegotiateOutput(); !st) return st;
        continue;
      }
      if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) break;
      if (FAILED(hr)) return base::Fail(comErr("ProcessOutput", hr));
      if (!rec.pSample) break;
      base::Status st = readSample(rec.pSample, got);
      if (providesSamples)
        comRelease(rec.pSample);
      else
        outBuf->SetCurrentLength(0);
      if (!st) return st;
      bool noHeader;
      {
        std::lock_guard lock(headerMu);
        noHeader = header.empty();
      }
      if (noHeader) readHeader();
    }
    out.insert(out.end(), got.begin(), got.end());
    return {};
  }

  base::Result<std::vector<uint8_t>> encode(const std::vector<uint8_t>& frame, bool key, LONGLONG timeHNS) {
    if (frame.size() != size_t(w) * h * 3 / 2) return base::Fail("h264: unexpected frame size");
    if (key && !setValue(kForceKeyFrame, VT_UI4, 1)) return base::Fail(ErrVideoRestart);
    IMFMediaBuffer* buf = nullptr;
    HRESULT hr = mf().MFCreateMemoryBuffer(DWORD(frame.size()), &buf);
    if (FAILED(hr)) return base::Fail(comErr("MFCreateMemoryBuffer", hr));
    struct releaser {
      IMFMediaBuffer*& b;
      IMFSample* s = nullptr;
      ~releaser() {
        comRelease(s);
        comRelease(b);
      }
    } own{buf};
    BYTE* p = nullptr;
    DWORD maxLen = 0;
    hr = buf->Lock(&p, &maxLen, nullptr);
    if (FAILED(hr)) return base::Fail(comErr("Lock", hr));
    if (maxLen < frame.size()) {
      buf->Unlock();
      return base::Fail("h264: input buffer too small");
    }
    std::memcpy(p, frame.data(), frame.size());
    buf->Unlock();
    hr = buf->SetCurrentLength(DWORD(frame.size()));
    if (FAILED(hr)) return base::Fail(comErr("SetCurrentLength", hr));
    hr = mf().MFCreateSample(&own.s);
    if (FAILED(hr)) return base::Fail(comErr("MFCreateSample", hr));
    std::optional<base::Error> first;
    if (HRESULT r = own.s->AddBuffer(buf); FAILED(r)) first = comErr("AddBuffer", r);
    if (HRESULT r = own.s->SetSampleTime(timeHNS); FAILED(r) && !first) first = comErr("SetSampleTime", r);
    if (HRESULT r = own.s->SetSampleDuration(frameDurationHNS); FAILED(r) && !first)
      first = comErr("SetSampleDuration", r);
    if (first) return base::Fail(*first);

    std::vector<uint8_t> out;
    hr = mft->ProcessInput(0, own.s, 0);
    if (hr == MF_E_NOTACCEPTING) {
      if (auto st = drain(out); !st) return base::Fail(st.error());
      hr = mft->ProcessInput(0, own.s, 0);
    }
    if (FAILED(hr)) return base::Fail(comErr("ProcessInput", hr));
    if (auto st = drain(out); !st) return base::Fail(st.error());
    return out;
  }

  base::Status setBitrate(UINT32 b) {
    if (b == lastBitrate) return {};
    if (auto st = setValue(kMeanBitRate, VT_UI4, b); !st) return st;
    lastBitrate = b;
    return {};
  }

  // The encoder thread.
  void loop(int fps, UINT32 bitrate, const std::function<void(base::Status)>& started) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
      started(base::Fail(comErr("CoInitializeEx", hr)));
      finish();
      return;
    }
    hr = mf().MFStartup(0x00020070, 1);  // MF_VERSION, MFSTARTUP_LITE
    if (FAILED(hr)) {
      started(base::Fail(comErr("MFStartup", hr)));
      CoUninitialize();
      finish();
      return;
    }
    base::Status st = base::Guard("h264 encoder start", [&] { return init(fps, bitrate); });
    const bool ok = st.has_value();
    started(std::move(st));
    if (ok) {
      for (;;) {
        std::function<void()> j;
        {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return stop || job; });
          if (stop) break;
          j = std::move(job);
          job = nullptr;
        }
        cv.notify_all();  // taken
        j();
      }
    }
    release();
    mf().MFShutdown();
    CoUninitialize();
    finish();
  }

  void finish() {
    {
      std::lock_guard lock(mu);
      dead = true;
    }
    cv.notify_all();
  }
};

// One job's answer; shared with the job, which may finish after its caller gave up.
template <typename T>
struct answer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Result<T>> value;
  void set(base::Result<T> v) {
    {
      std::lock_guard lock(mu);
      value = std::move(v);
    }
    cv.notify_all();
  }
};

// Encoder threads given up on because their transform hangs: each holds its
// state, so it may run on safely; it ends when the call returns, or with the
// process. Ended ones are joined whenever another is added. Never destroyed,
// so that the end of the process does not wait for them.
struct abandonedThread {
  std::shared_ptr<state> s;
  std::jthread t;
};
std::mutex abandonedMu;
std::vector<abandonedThread>* abandoned = new std::vector<abandonedThread>;

bool ended(state& s) {
  std::lock_guard lock(s.mu);
  return s.dead;
}

void abandon(std::shared_ptr<state> s, std::jthread t) {
  std::lock_guard lock(abandonedMu);
  std::erase_if(*abandoned, [](abandonedThread& a) {
    if (!ended(*a.s)) return false;
    a.t.join();
    return true;
  });
  abandoned->push_back({std::move(s), std::move(t)});
}

class mftEncoder final : public VideoEncoder {
 public:
  explicit mftEncoder(std::shared_ptr<state> s) : s_(std::move(s)) {}
  // Waits for the thread only if nobody has given up on it yet: after a
  // Close or a start that missed its limit, a hung thread is left to end
  // by itself.
  ~mftEncoder() override {
    Close();
    if (!thread_.joinable()) return;
    if (ended(*s_))
      thread_.join();
    else
      abandon(s_, std::move(thread_));
  }

  base::Status start(int fps, int64_t bps) {
    auto started = std::make_shared<answer<bool>>();
    auto t = base::StartThread("h264 encoder", [s = s_, started, fps, bps] {
      s->loop(fps, static_cast<UINT32>(bps), [&](base::Status st) {
        if (st) started->set(true);
        else started->set(base::Fail(st.error()));
      });
    });
    if (!t) return base::Fail(t.error());
    thread_ = std::move(*t);
    std::unique_lock lock(started->mu);
    if (!started->cv.wait_for(lock, kStartLimit, [&] { return started->value.has_value(); })) {
      lock.unlock();
      s_->broken = true;
      stopThread();
      closed_ = true;  // the thread ends by itself once its start-up returns
      return base::Fail(ErrNoResponse);
    }
    if (!*started->value) {
      base::Error err = started->value->error();
      lock.unlock();
      // The thread ends by itself after a failed start.
      thread_.join();
      return base::Fail(err);
    }
    return {};
  }

  // Waits for the thread once; later calls return at once.
  base::Status Close() override {
    s_->broken = true;
    stopThread();
    if (closed_) return {};
    closed_ = true;
    std::unique_lock lock(s_->mu);
    s_->cv.wait_for(lock, kCloseLimit, [&] { return s_->dead; });
    return {};
  }

  base::Result<std::vector<uint8_t>> Encode(std::span<const uint8_t> frame, bool forceKey,
                                            std::chrono::nanoseconds sinceStart) override {
    // The job owns its copy of the frame: it may run on after a missed limit.
    auto copy = std::make_shared<std::vector<uint8_t>>(frame.begin(), frame.end());
    const LONGLONG t = sinceStart.count() / 100;
    return run<std::vector<uint8_t>>(kEncodeLimit, [copy, forceKey, t](state& s) { return s.encode(*copy, forceKey, t); });
  }

  std::vector<uint8_t> Header() override {
    std::lock_guard lock(s_->headerMu);
    return s_->header;
  }

  base::Status SetBitrate(int64_t bps) override {
    auto r = run<bool>(kBitrateLimit, [b = static_cast<UINT32>(bps)](state& s) -> base::Result<bool> {
      if (auto st = s.setBitrate(b); !st) return base::Fail(st.error());
      return true;
    });
    if (!r) return base::Fail(r.error());
    return {};
  }

 private:
  void stopThread() {
    {
      std::lock_guard lock(s_->mu);
      s_->stop = true;
    }
    s_->cv.notify_all();
  }

  // Hands fn to the encoder thread and waits for its answer within limit.
  template <typename T>
  base::Result<T> run(std::chrono::milliseconds limit, std::function<base::Result<T>(state&)> fn) {
    if (s_->broken) return base::Fail(ErrUnusable);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto ans = std::make_shared<answer<T>>();
    {
      std::unique_lock lock(s_->mu);
      if (s_->dead) return base::Fail(ErrUnusable);
      s_->job = [s = s_.get(), ans, fn = std::move(fn)] {
        base::Result<T> r = base::Fail("h264: job failed");
        if (auto st = base::Guard("h264 encoder job", [&] { r = fn(*s); }); !st) r = base::Fail(st.error());
        ans->set(std::move(r));
      };
      s_->cv.notify_all();
      if (!s_->cv.wait_until(lock, deadline, [&] { return !s_->job || s_->dead; })) {
        s_->job = nullptr;
        s_->broken = true;
        return base::Fail(ErrNoResponse);
      }
      if (s_->job) {  // the thread ended without taking it
        s_->job = nullptr;
        return base::Fail(ErrUnusable);
      }
    }
    std::unique_lock lock(ans->mu);
    if (!ans->cv.wait_until(lock, deadline, [&] { return ans->value.has_value(); })) {
      s_->broken = true;
      return base::Fail(ErrNoResponse);
    }
    return std::move(*ans->value);
  }

  std::shared_ptr<state> s_;
  bool closed_ = false;  // Close has waited, or the start was given up on
  std::jthread thread_;
};

}  // namespace

bool VideoEncoderAvailable() {
  if (!mf().ok) return false;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kH264EncoderKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

base::Result<VideoEncoderPtr> NewVideoEncoder(int width, int height, int fps, int64_t bps) {
  if (width < 64 || height < 64 || width % 2 || height % 2 || fps <= 0)
    return base::Fail("h264: unsupported size " + std::to_string(width) + "x" + std::to_string(height));
  if (!mf().ok) return base::Fail("h264: Media Foundation missing");
  auto e = std::make_unique<mftEncoder>(std::make_shared<state>(width, height, fps));
  if (auto st = e->start(fps, bps); !st) return base::Fail(st.error());
  return VideoEncoderPtr(std::move(e));
}

}  // namespace platform
