// WMI through COM, for the CPU fan driver on Windows.
//
// COM objects obtained on one thread may not simply be used on another (the
// UI thread is a single-threaded apartment). Every source therefore owns a
// thread of its own in the multi-threaded apartment: all COM calls of the
// source run there, and callers on any thread hand their work over and wait.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "drivers/fan_wmi_source.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cwchar>
#include <exception>
#include <functional>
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

// A thread in the multi-threaded apartment that runs the COM work handed to it.
class ComThread {
 public:
  ComThread() {
    InitializeCriticalSection(&lock_);
    request_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (request_ != nullptr && done_ != nullptr) {
      thread_ = CreateThread(nullptr, 0, &ComThread::main, this, 0, nullptr);
    }
    if (thread_ == nullptr) {
      const DWORD error = GetLastError();
      close_handles();
      fail("cannot start the WMI thread", HRESULT_FROM_WIN32(error));
    }
  }

  ~ComThread() {
    EnterCriticalSection(&lock_);
    task_ = nullptr;
    stop_ = true;
    SetEvent(request_);
    LeaveCriticalSection(&lock_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    close_handles();
  }

  ComThread(const ComThread&) = delete;
  ComThread& operator=(const ComThread&) = delete;

  // Runs `task` on the thread; returns when it has run, passing on what it threw.
  void run(const std::function<void()>& task) {
    EnterCriticalSection(&lock_);
    task_ = &task;
    error_ = nullptr;
    SetEvent(request_);
    WaitForSingleObject(done_, INFINITE);
    const std::exception_ptr error = error_;
    task_ = nullptr;
    LeaveCriticalSection(&lock_);
    if (error) {
      std::rethrow_exception(error);
    }
  }

 private:
  static DWORD WINAPI main(LPVOID self) {
    static_cast<ComThread*>(self)->loop();
    return 0;
  }

  void loop() {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(init)) {
      // The process may have set its security already; that is fine.
      CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                           nullptr, EOAC_NONE, nullptr);
    }
    for (;;) {
      WaitForSingleObject(request_, INFINITE);
      if (stop_) {
        break;
      }
      try {
        if (FAILED(init)) {
          fail("COM initialisation failed", init);
        }
        (*task_)();
      } catch (...) {
        error_ = std::current_exception();
      }
      SetEvent(done_);
    }
    if (SUCCEEDED(init)) {
      CoUninitialize();
    }
  }

  void close_handles() {
    if (request_ != nullptr) {
      CloseHandle(request_);
    }
    if (done_ != nullptr) {
      CloseHandle(done_);
    }
    DeleteCriticalSection(&lock_);
  }

  CRITICAL_SECTION lock_;
  HANDLE request_ = nullptr;
  HANDLE done_ = nullptr;
  HANDLE thread_ = nullptr;
  const std::function<void()>* task_ = nullptr;
  std::exception_ptr error_;
  bool stop_ = false;
};

class WmiSource : public FanSensorSource {
 public:
  enum class Kind { hardware_monitor, win32_fan };

  explicit WmiSource(Kind kind) : kind_(kind) {
    thread_.run([this] { connect(); });
  }

  ~WmiSource() override {
    try {
      thread_.run([this] { svc_.reset(); });  // released where it was made
    } catch (...) {
    }
  }

  std::vector<FanSensor> fans() override {
    std::vector<FanSensor> out;
    thread_.run([&] {
      if (kind_ == Kind::hardware_monitor) {
        out = query(L"SELECT * FROM Sensor WHERE SensorType='Fan'", L"Value", nullptr);
      } else {
        out = query(L"SELECT * FROM Win32_Fan", L"DesiredSpeed", nullptr);
      }
    });
    return out;
  }

  std::vector<FanSensor> controls() override {
    std::vector<FanSensor> out;
    if (kind_ != Kind::hardware_monitor) {
      control_paths_.clear();
      return out;
    }
    thread_.run([&] {
      std::vector<std::wstring> paths;
      out = query(L"SELECT * FROM Sensor WHERE SensorType='Control'", L"Value", &paths);
      control_paths_ = std::move(paths);
    });
    return out;
  }

  std::optional<double> control_value(std::size_t index) override {
    const std::wstring path = control_path(index);
    std::optional<double> value;
    thread_.run([&] {
      Ref<IWbemClassObject> obj;
      const Bstr p(path);
      check(svc_->GetObject(p.get(), 0, nullptr, obj.put(), nullptr), "WMI GetObject failed");
      Variant v;
      if (get_property(obj.get(), L"Value", v)) {
        value = number_of(v.value());
      }
    });
    return value;
  }

  void set_control(std::size_t index, std::optional<double> percent) override {
    const std::wstring path = control_path(index);
    thread_.run([&] {
      Ref<IWbemClassObject> cls;
      const Bstr class_name(L"Sensor");
      check(svc_->GetObject(class_name.get(), 0, nullptr, cls.put(), nullptr), "WMI class Sensor not found");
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
      check(svc_->ExecMethod(p.get(), method.get(), 0, nullptr, in.get(), out.put(), nullptr),
            "WMI SetValue failed");
    });
  }

 private:
  void connect() {
    try {
      open_namespace();
    } catch (...) {
      svc_.reset();  // released on this thread, where it was made
      throw;
    }
  }

  void open_namespace() {
    Ref<IWbemLocator> locator;
    check(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                           reinterpret_cast<void**>(locator.put())),
          "WMI locator unavailable");
    const Bstr ns(kind_ == Kind::hardware_monitor ? kHardwareMonitorNamespace : kDefaultNamespace);
    check(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, svc_.put()),
          "WMI namespace unavailable");
    check(CoSetProxyBlanket(svc_.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
          "WMI security settings refused");
  }

  // Runs a WQL query; `value_property` gives each sensor's value. When
  // `paths` is given, it receives every object's path.
  std::vector<FanSensor> query(const wchar_t* wql, const wchar_t* value_property, std::vector<std::wstring>* paths) {
    const Bstr language(L"WQL");
    const Bstr text(wql);
    Ref<IEnumWbemClassObject> rows;
    check(svc_->ExecQuery(language.get(), text.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                          rows.put()),
          "WMI query failed");
    std::vector<FanSensor> out;
    for (;;) {
      Ref<IWbemClassObject> obj;
      ULONG returned = 0;
      const HRESULT hr = rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, obj.put(), &returned);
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

  std::wstring control_path(std::size_t index) const {
    if (index >= control_paths_.size() || control_paths_[index].empty()) {
      throw FanSourceError("no such fan control");
    }
    return control_paths_[index];
  }

  Kind kind_;
  ComThread thread_;
  Ref<IWbemServices> svc_;  // used on thread_ only
  std::vector<std::wstring> control_paths_;
};

}  // namespace

std::unique_ptr<FanSensorSource> open_wmi_hardware_monitor() {
  return std::unique_ptr<FanSensorSource>(new WmiSource(WmiSource::Kind::hardware_monitor));
}

std::unique_ptr<FanSensorSource> open_wmi_win32_fan() {
  return std::unique_ptr<FanSensorSource>(new WmiSource(WmiSource::Kind::win32_fan));
}
