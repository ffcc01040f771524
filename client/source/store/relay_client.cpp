#include "store/relay_client.h"

#include "base/log.h"
#include "store/curl_library.h"
#include "store/relay_actions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace relay_client {
namespace {

struct CurlCleanup {
  void operator()(CURL* h) const { curl_library::api()->easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// One curl handle per thread, made on the thread's first request and kept
// until the thread ends: its connection cache keeps the connection to the
// relay open between requests (keep-alive), its session cache resumes TLS
// sessions on a new connection, and the CA file is loaded once and cached.
CurlHandle& thread_slot() {
  thread_local CurlHandle handle(curl_library::api()->easy_init());
  return handle;
}

// nullptr when libcurl cannot be loaded.
CURL* thread_handle() { return curl_library::api() != nullptr ? thread_slot().get() : nullptr; }

void replace_thread_handle() {
  if (curl_library::api() != nullptr) {
    thread_slot().reset(curl_library::api()->easy_init());
  }
}

// The request body as curl reads it. When the relay closes a kept
// connection just as a request goes out, curl sends the request again on a
// new connection and first rewinds the body; that is allowed `rewinds`
// times: once for an action that changes nothing, never for one that
// changes something (the relay may have carried out the first one).
struct Upload {
  QByteArray body;
  qsizetype pos;
  int rewinds_done;
  int rewinds;
};

size_t read_body(char* out, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const qsizetype n = std::min(static_cast<qsizetype>(size * count), up->body.size() - up->pos);
  std::memcpy(out, up->body.constData() + up->pos, static_cast<size_t>(n));
  up->pos += n;
  return static_cast<size_t>(n);
}

int rewind_body(void* user, curl_off_t offset, int origin) {
  auto* up = static_cast<Upload*>(user);
  if (origin != SEEK_SET || offset != 0 || up->rewinds_done >= up->rewinds) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  ++up->rewinds_done;
  up->pos = 0;
  return CURL_SEEKFUNC_OK;
}

bool may_resend(const Fields& form) {
  for (const Field& f : form) {
    if (f.name == QLatin1String("action")) {
      return changes_nothing(f.value.toString());
    }
  }
  return false;
}

// What the operator reads for a failed exchange, in Korean; curl's own
// text goes to the debug log. For a change that may have been carried out
// it says so and what to do.
QString exchange_text(CURLcode rc, int timeout_s, bool change_may_be_done) {
  QString text;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      text = QStringLiteral("중계 서버가 %1초 안에 응답하지 않았습니다.").arg(timeout_s);
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      text = QStringLiteral("중계 서버 주소를 찾을 수 없습니다. config.ini의 [API] url과 네트워크를 확인하세요.");
      break;
    case CURLE_COULDNT_CONNECT:
      text = QStringLiteral("중계 서버에 연결할 수 없습니다. 서버가 꺼져 있거나 네트워크가 끊겼습니다.");
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      text = QStringLiteral("중계 서버와 보안 연결(TLS)을 맺지 못했습니다. 서버 인증서와 [API] ca_bundle 설정을 "
                            "확인하세요.");
      break;
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      text = QStringLiteral("응답을 받기 전에 중계 서버와의 연결이 끊겼습니다.");
      break;
    default:
      text = QStringLiteral("중계 서버와 통신하지 못했습니다 (오류 %1).").arg(static_cast<int>(rc));
      break;
  }
  if (change_may_be_done) {
    text += QStringLiteral(" 요청이 처리되었을 수 있으니 결과(오늘 기록, 사용자 목록)를 확인한 뒤 다시 시도하세요.");
  }
  return text;
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<QByteArray*>(user);
  body->append(data, static_cast<qsizetype>(size * count));
  return size * count;
}

QString json_text(const QJsonValue& v) {
  if (v.isArray()) {
    return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  }
  if (v.isObject()) {
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  }
  return {};
}

enum class Variant { Auth, Data, GageRR };

QJsonValue empty_to_object(const QJsonValue& data) {
  if (data.isNull() || data.isUndefined() || (data.isArray() && data.toArray().isEmpty()) ||
      (data.isObject() && data.toObject().isEmpty()) ||
      (data.isString() && data.toString().isEmpty()) || (data.isBool() && !data.toBool()) ||
      (data.isDouble() && data.toDouble() == 0.0)) {
    return QJsonObject();
  }
  return data;
}

QString relay_msg(const QJsonObject& body) {
  const QJsonValue msg = body.value(QStringLiteral("msg"));
  if (msg.isString()) {
    return msg.toString();
  }
  if (msg.isNull() || msg.isUndefined()) {
    return {};
  }
  return QString::fromUtf8(QJsonDocument(QJsonArray{msg}).toJson(QJsonDocument::Compact))
      .mid(1)
      .chopped(1);
}

QString request_id_of(const Fields& fields) {
  for (const Field& f : fields) {
    if (f.name == QLatin1String("request_id")) {
      return f.value.toString();
    }
  }
  return {};
}

// Pauses before the resends of a change whose answer was lost.
constexpr int kResendPausesMs[] = {200, 500, 1000, 2000};

// Sends form; a change with a request id whose answer was lost is sent
// again under the same id while the budget lasts. The first attempt has
// half the budget, so that a resend still fits after a time-out.
HttpResponse post_with_resends(const RelayEndpoint& to, const Fields& form, const QString& request_id,
                               int budget_s) {
  if (request_id.isEmpty()) {
    return post_form(to.url, form, budget_s, to.ca_bundle);
  }
  QElapsedTimer clock;
  clock.start();
  const qint64 budget_ms = budget_s * 1000LL;
  int attempt_s = std::max(1, budget_s / 2);
  size_t next_pause = 0;
  for (;;) {
    try {
      return post_form(to.url, form, attempt_s, to.ca_bundle);
    } catch (const ExchangeError& e) {
      if (!e.may_have_arrived()) {
        throw;
      }
      // Sent again only to a relay that says it keeps request ids. A relay
      // that cannot say just now (the one that failed, a balancer between
      // relays in a restart) is asked again after the next pause.
      for (;;) {
        if (next_pause >= std::size(kResendPausesMs)) {
          throw;
        }
        const int pause_ms = kResendPausesMs[next_pause++];
        if (budget_ms - clock.elapsed() - pause_ms < 1000) {
          throw;
        }
        QThread::msleep(static_cast<unsigned long>(pause_ms));
        const std::optional<bool> keeps = relay_keeps_request_ids(to);
        if (keeps.has_value() && !*keeps) {
          throw;
        }
        if (keeps.has_value()) {
          break;
        }
      }
      qCDebug(lc_db) << "answer lost, sending again under the same request id:" << e.message();
      attempt_s = static_cast<int>(std::max<qint64>(1, (budget_ms - clock.elapsed()) / 1000));
    }
  }
}

QJsonValue api_post(const RelayEndpoint& to, Variant variant, const QString& action,
                    const Fields& fields) {
  const int timeout = variant == Variant::Auth ? 8 : 10;
  HttpResponse resp;
  try {
    resp = post_with_resends(to, envelope(to, action, fields), request_id_of(fields), timeout);
  } catch (const ExchangeError& e) {
    if (variant == Variant::GageRR) {
      throw SpcError(QStringLiteral("네트워크 통신 실패: %1").arg(e.message()));
    }
    throw;
  }
  if (variant != Variant::GageRR && resp.status >= 400) {
    throw SpcError(QStringLiteral("HTTP 오류 (status=%1)").arg(resp.status));
  }
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(resp.body, &err);
  if (err.error != QJsonParseError::NoError) {
    if (variant == Variant::GageRR) {
      throw SpcError(QStringLiteral("비정상 응답 (status=%1): %2")
                         .arg(resp.status)
                         .arg(QString::fromUtf8(resp.body).left(200)));
    }
    throw SpcError(err.errorString());
  }
  const QJsonObject body = doc.object();
  const QJsonValue ok = body.value(QStringLiteral("ok"));
  if (!(ok.isBool() && ok.toBool())) {
    QString msg = relay_msg(body);
    if (msg.isEmpty()) {
      msg = variant == Variant::GageRR ? QStringLiteral("API 오류 (status=%1)").arg(resp.status)
                                       : QStringLiteral("API 오류");
    }
    throw RelayRefused(msg);
  }
  const QJsonValue data = body.value(QStringLiteral("data"));
  if (variant == Variant::Data) {
    return data.isUndefined() ? QJsonValue(QJsonValue::Null) : data;
  }
  return empty_to_object(data);
}

}  // namespace

std::optional<QString> field_text(const QVariant& value) {
  if (!value.isValid() || value.isNull()) {
    return std::nullopt;
  }
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
      return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QVariantList:
      return json_text(QJsonValue(QJsonArray::fromVariantList(value.toList())));
    case QMetaType::QJsonArray:
      return json_text(QJsonValue(value.toJsonArray()));
    case QMetaType::QJsonObject:
      return json_text(QJsonValue(value.toJsonObject()));
    case QMetaType::QJsonValue: {
      const QJsonValue v = value.toJsonValue();
      if (v.isArray() || v.isObject()) {
        return json_text(v);
      }
      if (v.isNull() || v.isUndefined()) {
        return std::nullopt;
      }
      return field_text(v.toVariant());
    }
    default:
      return value.toString();
  }
}

QByteArray encode_form(const Fields& fields) {
  QByteArray out;
  for (const Field& f : fields) {
    const auto text = field_text(f.value);
    if (!text) {
      continue;
    }
    if (!out.isEmpty()) {
      out.append('&');
    }
    out.append(f.name.toUtf8().toPercentEncoding());
    out.append('=');
    out.append(text->toUtf8().toPercentEncoding());
  }
  return out;
}

Fields envelope(const RelayEndpoint& to, const QString& action, const Fields& fields) {
  Fields form;
  form.reserve(fields.size() + 3);
  form.push_back({QStringLiteral("action"), action});
  form.push_back({QStringLiteral("api_key"), to.api_key});
  form.push_back({QStringLiteral("test_mode"), to.test_mode ? QStringLiteral("true")
                                                                      : QStringLiteral("false")});
  form.insert(form.end(), fields.begin(), fields.end());
  return form;
}

bool changes_nothing(const QString& action) {
  return relay_actions::changes_nothing(action.toStdString());
}

HttpResponse post_form(const QString& url, const Fields& form, int timeout_s,
                       const QString& ca_bundle) {
  QString load_error;
  const curl_library::Api* curl = curl_library::api(&load_error);
  CURL* h = thread_handle();
  if (curl == nullptr || h == nullptr) {
    throw ExchangeError(QStringLiteral("HTTP 클라이언트를 초기화할 수 없습니다. %1").arg(load_error).trimmed());
  }
  const QByteArray url_bytes = url.toUtf8();
  const QByteArray ca = ca_bundle.toLocal8Bit();
  Upload upload{encode_form(form), 0, 0, may_resend(form) ? 1 : 0};
  HttpResponse resp;
  char errbuf[CURL_ERROR_SIZE] = {0};
  using HeaderList = std::unique_ptr<curl_slist, decltype(curl->slist_free_all)>;
  HeaderList headers(curl->slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"),
                     curl->slist_free_all);
  headers.reset(curl->slist_append(headers.release(), "Expect:"));

  // Every option is set afresh; the handle keeps only its connections and
  // its TLS session and CA caches from earlier requests.
  curl->easy_reset(h);
  curl->easy_setopt(h, CURLOPT_URL, url_bytes.constData());
  curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl->easy_setopt(h, CURLOPT_POST, 1L);
  // The body is read through callbacks so that curl can send it again only
  // when rewind_body allows it (see Upload).
  curl->easy_setopt(h, CURLOPT_READFUNCTION, &read_body);
  curl->easy_setopt(h, CURLOPT_READDATA, &upload);
  curl->easy_setopt(h, CURLOPT_SEEKFUNCTION, &rewind_body);
  curl->easy_setopt(h, CURLOPT_SEEKDATA, &upload);
  curl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload.body.size()));
  curl->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl->easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout_s));
  curl->easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_s));
  curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.isEmpty()) {
    curl->easy_setopt(h, CURLOPT_CAINFO, ca.constData());
  }
  curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl->easy_setopt(h, CURLOPT_WRITEDATA, &resp.body);
  curl->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl->easy_perform(h);
  // The handle outlives this call: no pointer into this frame may stay in it.
  curl->easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl->easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    QString detail = QString::fromUtf8(errbuf).trimmed();
    if (detail.isEmpty()) {
      detail = QString::fromUtf8(curl->easy_strerror(rc));
    }
    qCDebug(lc_db) << "relay exchange failed:" << rc << detail;
    // Once the connection and its TLS handshake stood, the request went
    // out (or was going out): its answer is what got lost. A kept
    // connection that broke after the request went out (curl wanted to
    // send it again, and curl never sends a change twice) is the same.
    curl_off_t pretransfer_us = 0;
    curl->easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
    const bool arrived = rc == CURLE_SEND_FAIL_REWIND || pretransfer_us > 0;
    throw ExchangeError(exchange_text(rc, timeout_s, arrived && !may_resend(form)), arrived);
  }
  curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  return resp;
}

namespace {

// What the relay's ping says of it, asked once per endpoint and process;
// null while it cannot be asked.
std::optional<QJsonObject> ping_data(const RelayEndpoint& to) {
  struct Known {
    QMutex mutex;
    QHash<QString, QJsonObject> by_endpoint;
  };
  static Known known;
  const QString key = to.url + (to.test_mode ? QStringLiteral(" test") : QStringLiteral(" live"));
  {
    const QMutexLocker lock(&known.mutex);
    const auto it = known.by_endpoint.constFind(key);
    if (it != known.by_endpoint.cend()) {
      return *it;
    }
  }
  try {
    const HttpResponse resp =
        post_form(to.url, envelope(to, QLatin1String(relay_actions::PING), {}), 3, to.ca_bundle);
    const QJsonObject body = QJsonDocument::fromJson(resp.body).object();
    if (!body.value(QStringLiteral("ok")).toBool()) {
      return std::nullopt;  // not known yet: asked again next time
    }
    const QJsonObject data = body.value(QStringLiteral("data")).toObject();
    const QMutexLocker lock(&known.mutex);
    known.by_endpoint.insert(key, data);
    return data;
  } catch (const ExchangeError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<bool> relay_keeps_request_ids(const RelayEndpoint& to) {
  // A relay older than request ids does not say; it keeps none.
  return relay_offers(to, "request_ids");
}

std::optional<bool> relay_offers(const RelayEndpoint& to, const char* what) {
  const std::optional<QJsonObject> data = ping_data(to);
  if (!data) {
    return std::nullopt;
  }
  return data->value(QLatin1String(what)).toBool(false);
}

void drop_connection() {
  // A new handle: the old one closes its connections and forgets its TLS
  // session as it is cleaned up.
  replace_thread_handle();
}

QJsonValue api_post_auth(const RelayEndpoint& to, const QString& action, const Fields& fields) {
  return api_post(to, Variant::Auth, action, fields);
}

QJsonValue api_post_data(const RelayEndpoint& to, const QString& action, const Fields& fields) {
  return api_post(to, Variant::Data, action, fields);
}

QJsonValue api_post_grr(const RelayEndpoint& to, const QString& action, const Fields& fields) {
  return api_post(to, Variant::GageRR, action, fields);
}

}  // namespace relay_client
