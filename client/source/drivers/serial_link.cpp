#include "drivers/serial_link.h"

#include "base/spc_error.h"

#include <QThread>

#include <future>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <termios.h>
#endif

namespace {

// Received bytes kept for a reader at most; older ones are dropped when an
// instrument keeps sending while nobody reads.
constexpr qsizetype kMaxBuffered = 64 * 1024;

#ifdef Q_OS_UNIX
// The texts of the read-back check below, which only the POSIX serial
// layer needs.
QString parity_text(QSerialPort::Parity p) {
  switch (p) {
    case QSerialPort::EvenParity:
      return QStringLiteral("E");
    case QSerialPort::OddParity:
      return QStringLiteral("O");
    default:
      return QStringLiteral("N");
  }
}

QString stop_text(QSerialPort::StopBits s) {
  switch (s) {
    case QSerialPort::OneAndHalfStop:
      return QStringLiteral("1.5");
    case QSerialPort::TwoStop:
      return QStringLiteral("2");
    default:
      return QStringLiteral("1");
  }
}

QString settings_error(const SerialSettings& s, const QString& detail) {
  return QStringLiteral("[%1] 포트 설정 실패: %2\ninstruments.json의 serial_config를 수정하세요.")
      .arg(s.port, detail);
}

#endif

// The serial layer of some platforms accepts a setting and quietly uses
// another (1.5 stop bits become 1 on POSIX; pseudo-terminals force 8N1).
// Read back what the port really uses and refuse a difference.
QString unsupported_setting(const QSerialPort& port, const SerialSettings& s) {
#ifdef Q_OS_UNIX
  if (s.stopbits == QSerialPort::OneAndHalfStop) {
    return settings_error(s, QStringLiteral("이 시스템의 직렬 포트는 정지 비트 1.5를 지원하지 않습니다."));
  }
  termios tio{};
  if (::tcgetattr(port.handle(), &tio) != 0) {
    return {};
  }
  int bits = 8;
  switch (tio.c_cflag & CSIZE) {
    case CS5: bits = 5; break;
    case CS6: bits = 6; break;
    case CS7: bits = 7; break;
    default: bits = 8; break;
  }
  if (bits != s.bytesize) {
    return settings_error(s, QStringLiteral("데이터 비트 %1을(를) 이 포트에 적용할 수 없습니다 (실제 %2).")
                                 .arg(s.bytesize).arg(bits));
  }
  QSerialPort::Parity parity = QSerialPort::NoParity;
  if (tio.c_cflag & PARENB) {
    parity = (tio.c_cflag & PARODD) ? QSerialPort::OddParity : QSerialPort::EvenParity;
  }
  if (parity != s.parity) {
    return settings_error(s, QStringLiteral("패리티 %1을(를) 이 포트에 적용할 수 없습니다 (실제 %2).")
                                 .arg(parity_text(s.parity), parity_text(parity)));
  }
  const QSerialPort::StopBits stop = (tio.c_cflag & CSTOPB) ? QSerialPort::TwoStop : QSerialPort::OneStop;
  if (stop != s.stopbits) {
    return settings_error(s, QStringLiteral("정지 비트 %1을(를) 이 포트에 적용할 수 없습니다 (실제 %2).")
                                 .arg(stop_text(s.stopbits), stop_text(stop)));
  }
#else
  Q_UNUSED(port);
  Q_UNUSED(s);
#endif
  return {};
}

// Whether the other end of the port has hung up. A pseudo-terminal whose
// controller closed, or an adapter that went away, stays readable with
// nothing to read: the serial layer reports a read error on every wake-up
// and would poll the handle again at once, for ever.
bool hung_up(const QSerialPort& port) {
#ifdef Q_OS_UNIX
  pollfd p{static_cast<int>(port.handle()), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
  Q_UNUSED(port);
  return false;
#endif
}

}  // namespace

// The thread that owns the port: opens it, runs its event loop until the
// link is closed, then closes it.
class SerialIoThread : public QThread {
 public:
  SerialIoThread(SerialLink* link, SerialSettings settings) : link_(link), settings_(std::move(settings)) {}

  // Gives the empty text once the port is open, else the error text.
  std::future<QString> opened() { return opened_.get_future(); }

 protected:
  void run() override {
    QSerialPort port;
    port.setPortName(settings_.port);
    port.setBaudRate(settings_.baudrate);
    port.setDataBits(static_cast<QSerialPort::DataBits>(settings_.bytesize));
    port.setParity(settings_.parity);
    port.setStopBits(settings_.stopbits);
    port.setFlowControl(QSerialPort::NoFlowControl);
    if (!port.open(QIODevice::ReadWrite)) {
      opened_.set_value(
          QStringLiteral("[%1] 포트 연결 실패: %2\n장치 관리자에서 COM 포트 번호를 확인하고\n"
                         "instruments.json의 serial_config.port를 수정하세요.")
              .arg(settings_.port, port.errorString()));
      return;
    }
    const QString refused = unsupported_setting(port, settings_);
    if (!refused.isEmpty()) {
      port.close();
      opened_.set_value(refused);
      return;
    }
    port.clear(QSerialPort::Input);  // nothing sent before the connection counts

    QObject::connect(&port, &QSerialPort::readyRead, &port, [this, &port] { link_->on_bytes(port.readAll()); });
    QObject::connect(&port, &QSerialPort::errorOccurred, &port, [this, &port](QSerialPort::SerialPortError e) {
      if (e == QSerialPort::NoError) {
        return;
      }
      if (e == QSerialPort::ResourceError || (e == QSerialPort::ReadError && hung_up(port))) {
        // The device went away (unplugged, other end closed): it will not
        // come back on this handle, and an open handle would keep firing.
        QMetaObject::invokeMethod(&port, [&port] { port.close(); }, Qt::QueuedConnection);
        link_->on_failed();
        return;
      }
      port.clearError();  // a passing read or write error costs that read only
    });
    {
      std::lock_guard<std::mutex> lock(link_->mutex_);
      link_->port_ = &port;
    }
    opened_.set_value(QString());

    exec();

    {
      std::lock_guard<std::mutex> lock(link_->mutex_);
      link_->port_ = nullptr;
    }
    port.close();
    // Leaving the scope destroys the port together with any call still
    // posted to it.
  }

 private:
  SerialLink* link_;
  SerialSettings settings_;
  std::promise<QString> opened_;
};

std::shared_ptr<SerialLink> SerialLink::open(const SerialSettings& settings) {
  std::shared_ptr<SerialLink> link(new SerialLink);
  auto thread = std::make_unique<SerialIoThread>(link.get(), settings);
  std::future<QString> result = thread->opened();
  link->thread_ = std::move(thread);
  link->thread_->start();
  const QString error = result.get();
  if (!error.isEmpty()) {
    link->thread_->wait();
    link->closed_ = true;
    throw SpcError(error);
  }
  return link;
}

SerialLink::~SerialLink() { close(); }

void SerialLink::close() {
  std::call_once(close_once_, [this] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    arrived_.notify_all();
    if (thread_) {
      thread_->quit();
      thread_->wait();
    }
  });
}

bool SerialLink::is_open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !closed_ && !failed_ && port_ != nullptr;
}

void SerialLink::write(const QByteArray& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || failed_ || port_ == nullptr) {
    return;
  }
  QSerialPort* port = port_;
  const QByteArray own(bytes.constData(), bytes.size());  // no data shared across threads
  QMetaObject::invokeMethod(port, [port, own] { port->write(own); }, Qt::QueuedConnection);
}

std::optional<QByteArray> SerialLink::read_line(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = Clock::now() + timeout;
  quint64 seen = received_total_;
  for (;;) {
    if (closed_) {
      return std::nullopt;
    }
    if (failed_) {
      // Still take the time-out, so a reader loop does not spin on a dead port.
      arrived_.wait_until(lock, deadline, [this] { return closed_; });
      return std::nullopt;
    }
    const qsizetype newline = buffer_.indexOf('\n');
    if (newline >= 0) {
      QByteArray line = buffer_.left(newline + 1);
      buffer_.remove(0, newline + 1);
      return line;
    }
    if (Clock::now() >= deadline) {
      skip_line_rest_ = false;  // a pause ends a line as a line feed does
      QByteArray partial;
      partial.swap(buffer_);
      return partial;
    }
    arrived_.wait_until(lock, deadline);
    if (received_total_ != seen) {
      seen = received_total_;
      deadline = Clock::now() + timeout;  // the time-out counts from the last byte
    }
  }
}

void SerialLink::discard_input() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // Whether the dropped bytes stop inside a line.
  const auto cut_inside_line = [](const QByteArray& dropped) {
    return !dropped.isEmpty() && !dropped.endsWith('\n');
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!buffer_.isEmpty()) {
      skip_line_rest_ = cut_inside_line(buffer_);
    }
    buffer_.clear();
    if (closed_ || failed_ || port_ == nullptr) {
      return;
    }
    QSerialPort* port = port_;
    QMetaObject::invokeMethod(
        port,
        [this, port, done, cut_inside_line] {
          port->waitForReadyRead(0);  // takes in what the system holds for the port
          QByteArray dropped = port->readAll();
          port->clear(QSerialPort::Input);
          std::lock_guard<std::mutex> inner(mutex_);
          dropped.prepend(buffer_);
          if (!dropped.isEmpty()) {
            skip_line_rest_ = cut_inside_line(dropped);
          }
          buffer_.clear();
          done->set_value();
        },
        Qt::QueuedConnection);
  }
  done.reset();
  // Ends also when the port's thread stops first and drops the call.
  finished.wait();
}

void SerialLink::on_bytes(const QByteArray& bytes) {
  if (bytes.isEmpty()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    qsizetype from = 0;
    if (skip_line_rest_) {
      const qsizetype newline = bytes.indexOf('\n');
      skip_line_rest_ = newline < 0;
      from = newline < 0 ? bytes.size() : newline + 1;
    }
    // Copied, not shared: the buffer's data must never be shared with
    // another thread's QByteArray.
    buffer_.append(bytes.constData() + from, bytes.size() - from);
    if (buffer_.size() > kMaxBuffered) {
      buffer_.remove(0, buffer_.size() - kMaxBuffered);
    }
    received_total_ += static_cast<quint64>(bytes.size());
  }
  arrived_.notify_all();
}

void SerialLink::on_failed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
  }
  arrived_.notify_all();
}
