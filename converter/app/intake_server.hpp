// The window's end of the copy-data socket: one record per connection,
// from this user only, handed to the window as it arrives.
#pragma once

#include <QLocalServer>
#include <QString>

#include <functional>

namespace klangor::app {

class IntakeServer : public QObject {
    Q_OBJECT
public:
    using Receiver = std::function<void(uint64_t identifier, const QString& text)>;
    explicit IntakeServer(Receiver receiver, QObject* parent = nullptr);

    // Listens at `path`. A socket left there by a window that is gone is
    // replaced; one a live window answers on is left alone, and this
    // returns false.
    bool Listen(const QString& path);
    QString Path() const { return server_.fullServerName(); }

private:
    void accept();

    Receiver receiver_;
    QLocalServer server_;
};

} // namespace klangor::app
