// WMI through COM, for the CPU fan driver on Windows.
//
// COM objects obtained on one thread may not simply be used on another (the
// UI thread is a single-threaded apartment). Every source therefore owns a
// thread of its own in the multi-threaded apartment: all COM calls of the
// source run there, and callers on any thread hand their work over and wait
// a bounded time; nothing here waits on WMI without a bound.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "drivers/fan_wmi_source.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cwchar>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t kHardwareMonitorNamespace[] = L"root\\LibreHardwareMonitor";
const wchar_t kDefaultNamespace[] = L"root\\cimv2";

std::string utf8(const wchar_t* text, int length = -1) {
  if (text == nullptr) {
    return {};
  }
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    return {};
  }
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], bytes, nullptr, nullptr);
  if (length == -1 && !out.empty() && out.back() == '\0') {
    out.pop_back();
  }
  return out;
}

[[noreturn]] void fail(const char* what, HRESULT hr) {
  char code[16];
  wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = std::string(what) + " (" + code + ")";
  wchar_t* message = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
  if (n > 0 && message != nullptr) {
    std::string m = utf8(message, static_cast<int>(n));
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) {
      m.pop_back();
    }
    text += ": " + m;
  }
  if (message != nullptr) {
    LocalFree(message);
  }
  throw FanSourceError(text);
}

void check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    fail(what, hr);
  }
}

// Owns one reference of a COM interface.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_ != nullptr) {
      p_->Release();
      p_ = nullptr;
    }
  }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : b_(SysAllocString(text)) {}
  explicit Bstr(const std::wstring& text) : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* get() { return &v_; }
  const VARIANT& value() const { return v_; }

 private:
  VARIANT v_;
};

// A property of an object; nothing when the class has no such property.
bool get_property(IWbemClassObject* obj, const wchar_t* name, Variant& out) {
  return SUCCEEDED(obj->Get(name, 0, out.get(), nullptr, nullptr));
}

std::optional<std::string> text_of(const VARIANT& v) {
  if (V_VT(&v) == VT_BSTR && V_BSTR(&v) != nullptr) {
    return utf8(V_BSTR(&v));
  }
  return std::nullopt;
}

std::optional<double> number_of(const VARIANT& v) {
  switch (V_VT(&v)) {
    case VT_R4: return static_cast<double>(V_R4(&v));
    case VT_R8: return V_R8(&v);
    case VT_I1: return static_cast<double>(V_I1(&v));
    case VT_I2: return static_cast<double>(V_I2(&v));
    case VT_I4: return static_cast<double>(V_I4(&v));
    case VT_I8: return static_cast<double>(V_I8(&v));
    case VT_INT: return static_cast<double>(V_INT(&v));
    case VT_UI1: return static_cast<double>(V_UI1(&v));
    case VT_UI2: return static_cast<double>(V_UI2(&v));
    case VT_UI4: return static_cast<double>(V_UI4(&v));
    case VT_UI8: return static_cast<double>(V_UI8(&v));
    case VT_UINT: return static_cast<double>(V_UINT(&v));
    case VT_BSTR: {  // 64-bit integers travel as text
      if (V_BSTR(&v) == nullptr) {
        return std::nullopt;
      }
      wchar_t* end = nullptr;
      const double d = std::wcstod(V_BSTR(&v), &end);
      if (end == V_BSTR(&v)) {
        return std::nullopt;
      }
      return d;
    }
    default:
      return std::nullopt;  // VT_NULL, VT_EMPTY and anything unexpected
  }
}

// Bounds of every wait on WMI: one object of a query's result, and one whole
// call handed to the WMI thread. A provider that stalls beyond them fails the
// call instead of freezing its caller (the window's thread, during a
// connection test or a disconnection).
constexpr long kNextTimeoutMs = 2000;
constexpr DWORD kCallTimeoutMs = 5000;

struct ComState;

// One piece of COM work and its outcome. Shared by the caller and the WMI
// thread: a caller that stopped waiting leaves nothing dangling behind.
struct Job {
  explicit Job(std::function<void(ComState&)> w)
      : work(std::move(w)), done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Job() {
    if (done != nullptr) {
      CloseHandle(done);
    }
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  std::function<void(ComState&)> work;
  std::exception_ptr error;
  HANDLE done;
};

// What a WMI thread shares with its owner. The thread holds a share of its
// own, so an owner that is gone while a call is stalled in the provider
// leaves the thread a valid state; the thread ends when that call returns.
struct ComState {
  ComState() : request(CreateEventW(nullptr, FALSE, FALSE, nullptr)) { InitializeCriticalSection(&lock); }
  ~ComState() {
    if (request != nullptr) {
      CloseHandle(request);
    }
    DeleteCriticalSection(&lock);
  }
  ComState(const ComState&) = delete;
  ComState& operator=(const ComState&) = delete;

  CRITICAL_SECTION lock;
  HANDLE request;  // work queued, or stop
  std::deque<std::shared_ptr<Job>> queue;
  bool stop = false;
  Ref<IWbemServices> svc;  // made, used and released on the thread only
};

// A thread in the multi-threaded apartment that runs the COM work handed to it.
class ComThread {
 public:
  ComThread() : state_(std::make_shared<ComState>()) {
    if (state_->request == nullptr) {
      fail("cannot start the WMI thread", HRESULT_FROM_WIN32(GetLastError()));
    }
    auto* share = new std::shared_ptr<ComState>(state_);
    thread_ = CreateThread(nullptr, 0, &ComThread::main, share, 0, nullptr);
    if (thread_ == nullptr) {
      const DWORD error = GetLastError();
      delete share;
      fail("cannot start the WMI thread", HRESULT_FROM_WIN32(error));
    }
  }

  // Tells the thread to end and does not wait for it: a call stalled in the
  // provider ends the thread whenever it returns.
  ~ComThread() {
    EnterCriticalSection(&state_->lock);
    state_->stop = true;
    LeaveCriticalSection(&state_->lock);
    SetEvent(state_->request);
    CloseHandle(thread_);
  }

  ComThread(const ComThread&) = delete;
  ComThread& operator=(const ComThread&) = delete;

  // Runs `work` on the thread and waits for it at most kCallTimeoutMs,
  // passing on what it threw. Whatever `work` captures must stay valid
  // without the caller (capture results by shared pointer).
  void run(std::function<void(ComState&)> work) {
    const auto job = std::make_shared<Job>(std::move(work));
    if (job->done == nullptr) {
      fail("cannot hand work to the WMI thread", HRESULT_FROM_WIN32(GetLastError()));
    }
    EnterCriticalSection(&state_->lock);
    state_->queue.push_back(job);
    LeaveCriticalSection(&state_->lock);
    SetEvent(state_->request);
    if (WaitForSingleObject(job->done, kCallTimeoutMs) != WAIT_OBJECT_0) {
      throw FanSourceError("WMI provider did not answer within " + std::to_string(kCallTimeoutMs / 1000) + " s");
    }
    if (job->error) {
      std::rethrow_exception(job->error);
    }
  }

 private:
  static DWORD WINAPI main(LPVOID param) {
    const std::unique_ptr<std::shared_ptr<ComState>> share(static_cast<std::shared_ptr<ComState>*>(param));
    loop(**share);
    return 0;
  }

  static void loop(ComState& st) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(init)) {
      // The process may have set its security already; that is fine.
      CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                           nullptr, EOAC_NONE, nullptr);
    }
    for (bool stop = false; !stop;) {
      WaitForSingleObject(st.request, INFINITE);  // idle until work comes; no wait on WMI
      for (;;) {
        std::shared_ptr<Job> job;
        EnterCriticalSection(&st.lock);
        stop = st.stop;
        if (!stop && !st.queue.empty()) {
          job = st.queue.front();
          st.queue.pop_front();
        }
        LeaveCriticalSection(&st.lock);
        if (stop || !job) {
          break;
        }
        try {
          if (FAILED(init)) {
            fail("COM initialisation failed", init);
          }
          job->work(st);
        } catch (...) {
          job->error = std::current_exception();
        }
        SetEvent(job->done);
      }
    }
    st.svc.reset();  // released on this thread, where it was made
    if (SUCCEEDED(init)) {
      CoUninitialize();
    }
  }

  std::shared_ptr<ComState> state_;
  HANDLE thread_ = nullptr;
};

IWbemServices* services(ComState& st) {
  if (st.svc.get() == nullptr) {
    throw FanSourceError("WMI namespace not open");
  }
  return st.svc.get();
}

void open_namespace(ComState& st, const wchar_t* name) {
  try {
    Ref<IWbemLocator> locator;
    check(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                           reinterpret_cast<void**>(locator.put())),
          "WMI locator unavailable");
    const Bstr ns(name);
    check(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, st.svc.put()),
          "WMI namespace unavailable");
    check(CoSetProxyBlanket(st.svc.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
          "WMI security settings refused");
  } catch (...) {
    st.svc.reset();
    throw;
  }
}

// Runs a WQL query; `value_property` gives each sensor's value. When
// `paths` is given, it receives every object's path.
std::vector<FanSensor> query(IWbemServices* svc, const wchar_t* wql, const wchar_t* value_property,
                             std::vector<std::wstring>* paths) {
  const Bstr language(L"WQL");
  const Bstr text(wql);
  Ref<IEnumWbemClassObject> rows;
  check(svc->ExecQuery(language.get(), text.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                       rows.put()),
        "WMI query failed");
  std::vector<FanSensor> out;
  for (;;) {
    Ref<IWbemClassObject> obj;
    ULONG returned = 0;
    const HRESULT hr = rows->Next(kNextTimeoutMs, 1, obj.put(), &returned);
    if (hr == WBEM_S_TIMEDOUT) {
      throw FanSourceError("WMI query timed out");  // a success code: a partial list is no answer
    }
    check(hr, "WMI query failed");
    if (returned == 0) {
      break;
    }
    FanSensor s;
    Variant name;
    if (get_property(obj.get(), L"Name", name)) {
      s.name = text_of(name.value());
    }
    Variant value;
    if (get_property(obj.get(), value_property, value)) {
      s.value = number_of(value.value());
    }
    Variant parent;
    if (get_property(obj.get(), L"Parent", parent)) {
      s.parent = text_of(parent.value()).value_or(std::string());
    }
    if (paths != nullptr) {
      Variant path;
      std::wstring p;
      if (get_property(obj.get(), L"__PATH", path) && V_VT(path.get()) == VT_BSTR && V_BSTR(path.get()) != nullptr) {
        p = V_BSTR(path.get());
      }
      paths->push_back(p);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Every call's results live in shared holders that the work captures, so
// that a call the caller stopped waiting for writes into nothing freed.
class WmiSource : public FanSensorSource {
 public:
  enum class Kind { hardware_monitor, win32_fan };

  explicit WmiSource(Kind kind) : kind_(kind) {
    const wchar_t* name = kind == Kind::hardware_monitor ? kHardwareMonitorNamespace : kDefaultNamespace;
    thread_.run([name](ComState& st) { open_namespace(st, name); });
  }

  std::vector<FanSensor> fans() override {
    auto out = std::make_shared<std::vector<FanSensor>>();
    const bool monitor = kind_ == Kind::hardware_monitor;
    thread_.run([out, monitor](ComState& st) {
      if (monitor) {
        *out = query(services(st), L"SELECT * FROM Sensor WHERE SensorType='Fan'", L"Value", nullptr);
      } else {
        *out = query(services(st), L"SELECT * FROM Win32_Fan", L"DesiredSpeed", nullptr);
      }
    });
    return *out;
  }

  std::vector<FanSensor> controls() override {
    if (kind_ != Kind::hardware_monitor) {
      control_paths_.clear();
      return {};
    }
    auto out = std::make_shared<std::vector<FanSensor>>();
    auto paths = std::make_shared<std::vector<std::wstring>>();
    thread_.run([out, paths](ComState& st) {
      *out = query(services(st), L"SELECT * FROM Sensor WHERE SensorType='Control'", L"Value", paths.get());
    });
    control_paths_ = *paths;
    return *out;
  }

  std::optional<double> control_value(std::size_t index) override {
    const std::wstring path = control_path(index);
    auto value = std::make_shared<std::optional<double>>();
    thread_.run([path, value](ComState& st) {
      Ref<IWbemClassObject> obj;
      const Bstr p(path);
      check(services(st)->GetObject(p.get(), 0, nullptr, obj.put(), nullptr), "WMI GetObject failed");
      Variant v;
      if (get_property(obj.get(), L"Value", v)) {
        *value = number_of(v.value());
      }
    });
    return *value;
  }

  void set_control(std::size_t index, std::optional<double> percent) override {
    const std::wstring path = control_path(index);
    thread_.run([path, percent](ComState& st) {
      IWbemServices* svc = services(st);
      Ref<IWbemClassObject> cls;
      const Bstr class_name(L"Sensor");
      check(svc->GetObject(class_name.get(), 0, nullptr, cls.put(), nullptr), "WMI class Sensor not found");
      Ref<IWbemClassObject> in_signature;
      check(cls->GetMethod(L"SetValue", 0, in_signature.put(), nullptr), "WMI method SetValue not found");
      Ref<IWbemClassObject> in;
      if (in_signature.get() != nullptr) {
        check(in_signature->SpawnInstance(0, in.put()), "WMI SetValue arguments");
        // The method's one parameter, whatever the provider calls it.
        BSTR parameter = nullptr;
        in_signature->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY);
        const HRESULT found = in_signature->Next(0, &parameter, nullptr, nullptr, nullptr);
        in_signature->EndEnumeration();
        if (found == WBEM_S_NO_ERROR && parameter != nullptr) {
          Variant v;
          if (percent) {
            V_VT(v.get()) = VT_R4;
            V_R4(v.get()) = static_cast<float>(*percent);
          } else {
            V_VT(v.get()) = VT_NULL;
          }
          const HRESULT put = in->Put(parameter, 0, v.get(), 0);
          SysFreeString(parameter);
          check(put, "WMI SetValue argument");
        } else if (parameter != nullptr) {
          SysFreeString(parameter);
        }
      }
      const Bstr p(path);
      const Bstr method(L"SetValue");
      Ref<IWbemClassObject> out;
      check(svc->ExecMethod(p.get(), method.get(), 0, nullptr, in.get(), out.put(), nullptr), "WMI SetValue failed");
    });
  }

 private:
  std::wstring control_path(std::size_t index) const {
    if (index >= control_paths_.size() || control_paths_[index].empty()) {
      throw FanSourceError("no such fan control");
    }
    return control_paths_[index];
  }

  Kind kind_;
  ComThread thread_;
  std::vector<std::wstring> control_paths_;
};

}  // namespace

std::unique_ptr<FanSensorSource> open_wmi_hardware_monitor() {
  return std::unique_ptr<FanSensorSource>(new WmiSource(WmiSource::Kind::hardware_monitor));
}

std::unique_ptr<FanSensorSource> open_wmi_win32_fan() {
  return std::unique_ptr<FanSensorSource>(new WmiSource(WmiSource::Kind::win32_fan));
}
