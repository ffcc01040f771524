#pragma once

#include "base/spc_error.h"
#include "store/relay_endpoint.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <QVariant>

#include <vector>

// The client side of the HTTPS relay: one endpoint, form-encoded actions,
// JSON answers {ok, msg, data}.
namespace relay_client {

struct Field {
  QString name;
  QVariant value;  // null: the field is left out
};
using Fields = std::vector<Field>;

struct HttpResponse {
  long status = 0;
  QByteArray body;
};

// No answer came back: connection refused, time-out, TLS failure, ...
// may_have_arrived() tells the two kinds apart: false when the request
// never went out (no connection, a failed TLS handshake), true when it did
// and its answer was lost (the connection broke, the time-out struck): the
// relay may have carried it out.
class ExchangeError : public SpcError {
 public:
  explicit ExchangeError(const QString& message, bool may_have_arrived = false)
      : SpcError(message), may_have_arrived_(may_have_arrived) {}
  bool may_have_arrived() const noexcept { return may_have_arrived_; }

 private:
  bool may_have_arrived_;
};

// The relay answered and said no (ok not true); the text is its msg or the
// variant's fallback text.
class RelayRefused : public SpcError {
 public:
  using SpcError::SpcError;
};

// A field's value as form text: numbers as decimal text (shortest form that
// reads back to the same double), booleans as true/false, lists and JSON
// values as one JSON text. Null values give no text.
std::optional<QString> field_text(const QVariant& value);

// application/x-www-form-urlencoded body, UTF-8, fields in order, null
// fields left out.
QByteArray encode_form(const Fields& fields);

// action, api_key and test_mode, then the action's own fields.
Fields envelope(const RelayEndpoint& to, const QString& action, const Fields& fields);

// True for the actions that only read (ping, look-ups, loads): nothing
// changes on the relay's side when such a request is carried out twice.
bool changes_nothing(const QString& action);

// One POST, TLS verification always on (ca_bundle: an extra CA file, may be
// empty), HTTPS only. Waits at most timeout_s seconds. Throws ExchangeError.
//
// Each thread keeps one connection to the relay open between its requests
// (with its TLS session and the loaded CA file). When that kept connection
// turns out to be broken once the request has gone out, a request whose
// action changes nothing is sent once more on a new connection; any other
// request fails, since the relay may have carried it out.
HttpResponse post_form(const QString& url, const Fields& form, int timeout_s,
                       const QString& ca_bundle);

// Whether the relay at `to` keeps request ids (its ping says so); asked
// once per endpoint and process, null while it cannot be asked.
std::optional<bool> relay_keeps_request_ids(const RelayEndpoint& to);

// Whether the relay's ping says true for `what` ("save_replacing": it
// offers that action); read from the same ping as relay_keeps_request_ids.
// A relay that does not say offers nothing of the kind.
std::optional<bool> relay_offers(const RelayEndpoint& to, const char* what);

// Closes this thread's kept connection; the next request opens a new one.
// For tests and benchmarks: a server stops without waiting for the
// keep-alive time-out, and a fresh connection's cost can be measured.
void drop_connection();

// The three request variants. Each sends one request to the relay at `to`;
// only post_form's resend of a read after a broken kept connection repeats
// it, and a change that carries a request_id field: when its answer was
// lost it is sent again under the same id (the relay carries it out once
// and gives the first answer), a few times with growing pauses within the
// variant's time-out, provided the relay says it keeps request ids (asked
// once per endpoint with a ping).
//
// Account services: 8 s; an HTTP error status or a body that is not JSON
// raises; ok not true raises msg (or "API 오류"); a null or empty data
// comes back as an empty object.
QJsonValue api_post_auth(const RelayEndpoint& to, const QString& action, const Fields& fields);
// Measurement services: 10 s; errors as above; data comes back unchanged.
QJsonValue api_post_data(const RelayEndpoint& to, const QString& action, const Fields& fields);
// Gage R&R dialog: 10 s; the body is read whatever the status; failures
// carry the dialog's own texts; data as for the account services.
QJsonValue api_post_grr(const RelayEndpoint& to, const QString& action, const Fields& fields);

}  // namespace relay_client
