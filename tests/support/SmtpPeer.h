// A scripted SMTP peer for client tests, and the certificates it serves.
// TTestCertificates makes a certificate authority and a server certificate
// for 127.0.0.1 and "localhost" with OpenSSL's API in a temporary folder;
// TTrustedAuthority points SSL_CERT_FILE at an authority while it lives.
// TSmtpPeer listens on 127.0.0.1 on a free port and serves one connection:
// it sends the script's first reply as the greeting and answers each line
// it receives with the next one (an empty entry: no answer; past the end:
// none), reads the message after a 354 to DATA, and starts TLS after a 220
// to STARTTLS, or at once when asked; it may drip a reply a line at a
// time. It records what it receives. Every wait is bounded, and the
// destructor ends the connection at once.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class TTestCertificates {
public:
    // AName tells authorities apart in their subjects; ANames are the server's subject alternative names.
    explicit TTestCertificates(const std::string& AName = "Tessaloom Test CA",
                               const std::string& ANames = "IP:127.0.0.1,DNS:localhost")
    {
        char folder[] = "/tmp/tl-certs-XXXXXX";
        if (!mkdtemp(folder)) return;
        FFolder = folder;
        EVP_PKEY* caKey = EVP_EC_gen("P-256");
        EVP_PKEY* serverKey = EVP_EC_gen("P-256");
        X509* ca = MakeCertificate(caKey, nullptr, caKey, AName, true);
        X509* server = MakeCertificate(serverKey, ca, caKey, "localhost", false, ANames);
        FReady = caKey && serverKey && ca && server && WritePem(CaFile(), ca, nullptr) &&
                 WritePem(ServerCertificateFile(), server, nullptr) && WritePem(ServerKeyFile(), nullptr, serverKey);
        X509_free(server);
        X509_free(ca);
        EVP_PKEY_free(serverKey);
        EVP_PKEY_free(caKey);
    }
    TTestCertificates(const TTestCertificates&) = delete;
    TTestCertificates& operator=(const TTestCertificates&) = delete;
    ~TTestCertificates()
    {
        std::error_code ec;
        if (!FFolder.empty()) std::filesystem::remove_all(FFolder, ec);
    }

    bool Ready() const { return FReady; }
    std::string CaFile() const { return FFolder + "/ca.pem"; }
    std::string ServerCertificateFile() const { return FFolder + "/server.pem"; }
    std::string ServerKeyFile() const { return FFolder + "/server.key"; }

private:
    static X509* MakeCertificate(EVP_PKEY* AKey, X509* AIssuer, EVP_PKEY* AIssuerKey, const std::string& ACommonName,
                                 bool AAuthority, const std::string& ANames = {})
    {
        if (!AKey || !AIssuerKey) return nullptr;
        X509* x = X509_new();
        X509_set_version(x, 2);
        static std::atomic<long> serial{1};
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_set_pubkey(x, AKey);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(ACommonName.c_str()),
                                   -1, -1, 0);
        X509_set_issuer_name(x, AIssuer ? X509_get_subject_name(AIssuer) : name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, AIssuer ? AIssuer : x, x, nullptr, nullptr, 0);
        const std::vector<std::pair<int, const char*>> extensions =
            AAuthority ? std::vector<std::pair<int, const char*>>{{NID_basic_constraints, "critical,CA:TRUE"},
                                                                  {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                                                  {NID_subject_key_identifier, "hash"}}
                       : std::vector<std::pair<int, const char*>>{{NID_basic_constraints, "critical,CA:FALSE"},
                                                                  {NID_key_usage, "critical,digitalSignature"},
                                                                  {NID_ext_key_usage, "serverAuth"},
                                                                  {NID_subject_alt_name, ANames.c_str()},
                                                                  {NID_subject_key_identifier, "hash"},
                                                                  {NID_authority_key_identifier, "keyid"}};
        for (const auto& [nid, value] : extensions) {
            X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            if (!e) {
                X509_free(x);
                return nullptr;
            }
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        }
        if (X509_sign(x, AIssuerKey, EVP_sha256()) == 0) {
            X509_free(x);
            return nullptr;
        }
        return x;
    }

    static bool WritePem(const std::string& AFile, X509* ACertificate, EVP_PKEY* AKey)
    {
        FILE* f = std::fopen(AFile.c_str(), "w");
        if (!f) return false;
        const bool ok = ACertificate ? PEM_write_X509(f, ACertificate) == 1
                                     : PEM_write_PrivateKey(f, AKey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        return std::fclose(f) == 0 && ok;
    }

    std::string FFolder;
    bool FReady = false;
};

// SSL_CERT_FILE names AFile while this lives; set it before any peer thread starts.
class TTrustedAuthority {
public:
    explicit TTrustedAuthority(const std::string& AFile)
    {
        if (const char* old = getenv("SSL_CERT_FILE")) FOld = old, FHadOld = true;
        setenv("SSL_CERT_FILE", AFile.c_str(), 1);
    }
    TTrustedAuthority(const TTrustedAuthority&) = delete;
    TTrustedAuthority& operator=(const TTrustedAuthority&) = delete;
    ~TTrustedAuthority()
    {
        if (FHadOld) setenv("SSL_CERT_FILE", FOld.c_str(), 1);
        else unsetenv("SSL_CERT_FILE");
    }

private:
    std::string FOld;
    bool FHadOld = false;
};

struct TSmtpPeerOptions {
    const TTestCertificates* Certificates = nullptr;   // what STARTTLS and implicit TLS serve
    bool ImplicitTls = false;
    bool EndlessLine = false;   // after accepting, one reply line that never ends
    bool RecordData = true;     // false: the message is counted, not kept
    bool CloseWhenDone = false; // ends the connection after the script's last reply
    int DripMs = 0;             // > 0: a reply goes out a line at a time, this many ms apart
};

class TSmtpPeer {
public:
    explicit TSmtpPeer(std::vector<std::string> AReplies, TSmtpPeerOptions AOptions = {})
        : FReplies(std::move(AReplies)), FOptions(AOptions)
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 4) != 0 ||
            getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    TSmtpPeer(const TSmtpPeer&) = delete;
    TSmtpPeer& operator=(const TSmtpPeer&) = delete;
    ~TSmtpPeer()
    {
        FStop = true;
        if (const int c = FConnection.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
        if (FThread.joinable()) FThread.join();
        if (const int c = FConnection.load(); c >= 0) ::close(c);
        if (FListen >= 0) ::close(FListen);
    }

    // 0 when the peer could not listen.
    uint16_t Port() const { return FPort; }
    // The lines received outside the message, in order.
    std::vector<std::string> Commands() const
    {
        std::lock_guard lock(FMutex);
        return FCommands;
    }
    // The message lines as received (dot-stuffed, CR LF ends), without the final ".".
    std::string Data() const
    {
        std::lock_guard lock(FMutex);
        return FData;
    }
    size_t DataSize() const
    {
        std::lock_guard lock(FMutex);
        return FDataSize;
    }
    bool TlsStarted() const { return FTlsStarted; }
    // The client's port (0 before a connection) and the bytes written to it.
    uint16_t ClientPort() const { return FClientPort; }
    size_t BytesSent() const { return FBytesSent; }
    // Waits, at most ATimeout, until the connection has ended.
    bool WaitClosed(std::chrono::milliseconds ATimeout = std::chrono::seconds(30)) const
    {
        std::unique_lock lock(FMutex);
        return FClosedSignal.wait_for(lock, ATimeout, [this] { return FClosed; });
    }

private:
    static constexpr int WaitMs = 5000;

    void Serve()
    {
        // The peer's writes to a closed client must not end the test with SIGPIPE.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        pollfd p{FListen, POLLIN, 0};
        for (int waited = 0; !FStop && waited < 4 * WaitMs; waited += 100)
            if (::poll(&p, 1, 100) > 0) break;
        const int c = FStop ? -1 : ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
            const timeval t{WaitMs / 1000, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
            sockaddr_in client{};
            socklen_t size = sizeof client;
            if (getpeername(c, reinterpret_cast<sockaddr*>(&client), &size) == 0) FClientPort = ntohs(client.sin_port);
            FConnection = c;
            if (FStop) ::shutdown(c, SHUT_RDWR);
            Converse(c);
            EndTls();
            ::shutdown(c, SHUT_RDWR);   // closed by the destructor, after the join
        }
        std::lock_guard lock(FMutex);
        FClosed = true;
        FClosedSignal.notify_all();
    }

    void Converse(int c)
    {
        FSocket = c;
        if (FOptions.ImplicitTls && !StartTls()) return;
        if (FOptions.EndlessLine) {
            const std::string chunk(16384, 'x');
            if (!Write("220 ")) return;
            while (!FStop && Write(chunk)) {
            }
            return;
        }
        size_t next = 0;
        auto reply = [&]() {
            const std::string r = next < FReplies.size() ? FReplies[next] : std::string();
            ++next;
            return r.empty() || Send(r);
        };
        auto done = [&] { return FOptions.CloseWhenDone && next >= FReplies.size(); };
        if (!FReplies.empty() && !reply()) return;
        std::string line;
        while (!FStop && !done() && ReadLine(line)) {
            {
                std::lock_guard lock(FMutex);
                FCommands.push_back(line);
            }
            const std::string r = next < FReplies.size() ? FReplies[next] : std::string();
            if (!reply()) return;
            const std::string verb = Upper(line.substr(0, line.find(' ')));
            if (verb == "STARTTLS" && r.rfind("220", 0) == 0 && !StartTls()) return;
            if (verb == "DATA" && r.rfind("354", 0) == 0) {
                if (!ReadData()) return;
                if (!reply()) return;
            }
        }
    }

    bool ReadData()
    {
        std::string line;
        while (!FStop && ReadLine(line)) {
            if (line == ".") return true;
            std::lock_guard lock(FMutex);
            FDataSize += line.size() + 2;
            if (FOptions.RecordData) FData.append(line).append("\r\n");
        }
        return false;
    }

    static std::string Upper(std::string s)
    {
        for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    }

    bool StartTls()
    {
        if (!FOptions.Certificates) return false;
        FCtx = SSL_CTX_new(TLS_server_method());
        if (!FCtx || SSL_CTX_use_certificate_file(FCtx, FOptions.Certificates->ServerCertificateFile().c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(FCtx, FOptions.Certificates->ServerKeyFile().c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        FSsl = SSL_new(FCtx);
        SSL_set_fd(FSsl, FSocket);
        if (SSL_accept(FSsl) != 1) return false;
        FTlsStarted = true;
        return true;
    }

    void EndTls()
    {
        if (FSsl) SSL_free(FSsl);
        if (FCtx) SSL_CTX_free(FCtx);
        FSsl = nullptr;
        FCtx = nullptr;
        ERR_clear_error();
    }

    // A reply, dripped when asked; false when the connection or the peer ends.
    bool Send(const std::string& AReply)
    {
        if (FOptions.DripMs <= 0) return Write(AReply + "\r\n");
        for (size_t from = 0; from <= AReply.size();) {
            const size_t end = std::min(AReply.find("\r\n", from), AReply.size());
            if (from > 0)
                for (int waited = 0; waited < FOptions.DripMs; waited += 10) {
                    if (FStop) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            if (!Write(AReply.substr(from, end - from) + "\r\n")) return false;
            from = end + 2;
        }
        return true;
    }

    bool Write(const std::string& AText)
    {
        size_t done = 0;
        while (done < AText.size()) {
            const ssize_t r = FTlsStarted ? SSL_write(FSsl, AText.data() + done, static_cast<int>(AText.size() - done))
                                          : ::send(FSocket, AText.data() + done, AText.size() - done, MSG_NOSIGNAL);
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
            FBytesSent += static_cast<size_t>(r);
        }
        return true;
    }

    // A line without its CR LF; false when the connection ended or waited too long.
    bool ReadLine(std::string& ALine)
    {
        for (;;) {
            const size_t nl = FIn.find('\n', FInPos);
            if (nl != std::string::npos) {
                ALine.assign(FIn, FInPos, (nl > FInPos && FIn[nl - 1] == '\r' ? nl - 1 : nl) - FInPos);
                FInPos = nl + 1;
                return true;
            }
            FIn.erase(0, FInPos);
            FInPos = 0;
            char buffer[16384];
            const ssize_t r = FTlsStarted ? SSL_read(FSsl, buffer, sizeof buffer) : ::recv(FSocket, buffer, sizeof buffer, 0);
            if (r <= 0) return false;
            FIn.append(buffer, static_cast<size_t>(r));
        }
    }

    std::vector<std::string> FReplies;
    TSmtpPeerOptions FOptions;
    int FListen = -1;
    uint16_t FPort = 0;
    std::atomic<int> FConnection{-1};
    std::atomic<bool> FStop{false};
    std::atomic<bool> FTlsStarted{false};
    std::atomic<uint16_t> FClientPort{0};
    std::atomic<size_t> FBytesSent{0};
    std::thread FThread;
    int FSocket = -1;
    SSL_CTX* FCtx = nullptr;
    SSL* FSsl = nullptr;
    std::string FIn;
    size_t FInPos = 0;
    mutable std::mutex FMutex;
    mutable std::condition_variable FClosedSignal;
    bool FClosed = false;
    std::vector<std::string> FCommands;
    std::string FData;
    size_t FDataSize = 0;
};

}  // namespace TestSupport
