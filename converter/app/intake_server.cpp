#include "intake_server.hpp"

#include "intake/copy_data.hpp"

#include <QLocalSocket>
#include <QTimer>

#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace klangor::app {

namespace {

// Whether the process at the other end of `socket` runs as this user.
bool sameUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    const int fd = static_cast<int>(socket.socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == ::getuid();
}

} // namespace

IntakeServer::IntakeServer(Receiver receiver, QObject* parent)
    : QObject(parent), receiver_(std::move(receiver)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &IntakeServer::accept);
}

bool IntakeServer::Listen(const QString& path) {
    if (path.isEmpty()) return false;
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) return false; // a window already listens
        // Only a socket nobody answers on is removed; a slow window keeps its own.
        if (probe.error() != QLocalSocket::ConnectionRefusedError &&
            probe.error() != QLocalSocket::ServerNotFoundError)
            return false;
    }
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void IntakeServer::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(*socket)) {
            socket->abort();
            continue;
        }
        // A sender that stalls doesn't keep its connection.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        auto reader = std::make_shared<CopyDataReader>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
            const QByteArray bytes = socket->readAll();
            const auto state = reader->Feed(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                            static_cast<size_t>(bytes.size()));
            if (state == CopyDataReader::State::NeedMore) return;
            socket->disconnectFromServer();
            if (state != CopyDataReader::State::Complete) return;
            // The window may open a dialog while it takes the paths; the
            // socket must not be in use while that dialog's events run.
            const uint64_t identifier = reader->Identifier();
            const QString text = QString::fromStdU16String(reader->Text());
            QMetaObject::invokeMethod(
                this, [this, identifier, text] { receiver_(identifier, text); },
                Qt::QueuedConnection);
        });
    }
}

} // namespace klangor::app
