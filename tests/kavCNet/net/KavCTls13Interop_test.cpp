// Our TLS channel against stock peers on loopback: the client against
// `openssl s_server -tls1_3` for each suite, group and leaf key type, with the
// pin right and wrong and with client authentication; the server against
// `openssl s_client -tls1_3` and python3's ssl module. Skipped where the
// tools cannot run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../kavCCoreLib/crypto/tls/KavCTls13Endpoints.h"
#include "KavTestLoopback.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/crypto/tls/KavCTls13Connection.h"
#include "kavCNet/net/tls/KavCTls13Channel.h"

namespace {

// Passes only if tools can run here and the version text contains "OpenSSL 3", so any other major
// version skips the suite. The && order keeps the command from being started where tools cannot
// run.
bool haveOpenssl() {
    std::string out;
    return kavtest::canRunTools() && kavtest::runCommand("openssl version", "", &out) &&
           out.find("OpenSSL 3") != std::string::npos;
}

// Callers put the result between single quotes in a shell command, so the source path must not
// contain a single quote itself.
std::string fixture(const std::string &rel) { return kavtest::sourcePath("tests/data/x509/" + rel); }

// Asks for port 0 and reads back the number that was assigned. The socket is let go before
// returning because s_server has to bind that number itself, so call this just before starting the
// server.
uint16_t freePort() {
    uint16_t port = 0;
    const int fd = netutils_init_socket(&port, false, false);
    if (fd >= 0) {
        KavCSocket_t *s = KavCSocket_create(nullptr);
        KavCSocket_initFromSock(s, fd);
        kav_obj_del(&s->obj);
    }
    return port;
}

// A connected client socket, retried while the server starts (under wine
// through the tool bridge, which may take seconds on a loaded machine).
KavCSocket_t *connectTo(uint16_t port) {
    // Stays null when the retries run out, which the caller must check. A non-null socket belongs
    // to the caller.
    KavCSocket_t *connected = nullptr;
    kavtest::waitFor(
        [&] {
            // Each attempt starts with a fresh socket, and a failed one is deleted before the next
            // try, so only the connected one outlives the loop.
            KavCSocket_t *s = KavCSocket_create(nullptr);
            if (KavCSocket_init(s, "127.0.0.1", port, KAV_IP_ADDRESS_FAMILY_IPV4) == 0 &&
                KavCSocket_connect(s) == 0) {
                connected = s;
                return true;
            }
            kav_obj_del(&s->obj);
            return false;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    return connected;
}

// Collects bytes until a newline has arrived, and gives up on an error or after 100 polls in a row
// that bring nothing. The result can therefore be empty, a partial line, or hold bytes past the
// newline; the tests compare it whole to notice that.
std::string receiveLine(KavCTls13Channel_t *c) {
    std::string got;
    char buf[256];
    for (int idle = 0; idle < 100 && got.find('\n') == std::string::npos;) {
        const int r = KavCTls13Channel_isReadable(c, 50);
        if (r < 0) break;
        const int64_t n = r == 1 ? KavCTls13Channel_receive(c, buf, sizeof buf) : 0;
        if (n < 0) break;
        // Any received byte resets the count, so a slow peer is not cut off: 99 idle polls
        // followed by one byte start again at 0. A receive that returns 0 counts as idle, just
        // like a poll that found nothing.
        idle = n == 0 ? idle + 1 : 0;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

class KavCTls13InteropTest : public testing::Test {
protected:
    void SetUp() override {
        if (!haveOpenssl()) GTEST_SKIP() << "openssl 3 cannot run here";
        ASSERT_EQ(netutils_init(), 0);
    }
    void TearDown() override {
        // gtest runs TearDown even after SetUp has skipped, so the same check is repeated to clean
        // up only where netutils_init was called.
        if (haveOpenssl()) netutils_cleanup();
    }
};

// One handshake to force on s_server. The key selects the certificate and key fixtures; suite_name
// and suite must mean the same cipher suite, since the first configures openssl and the second is
// compared with what our channel reports.
struct ClientCase {
    const char *key;
    const char *suite_name;
    uint16_t suite;
    const char *group;
};

// Runs s_server for one connection in reverse-echo mode and our client
// against it; returns the handshake status and the echoed line.
kav_c_status_t runAgainstSServer(const ClientCase &c, const std::vector<uint8_t> &pin, const std::string &extra,
                                 const KavCTls13ClientConfig_t *base, std::string *echo, uint8_t *alert_sent) {
    const uint16_t port = freePort();
    // With -naccept 1 the server exits after one connection, which lets the join below return.
    // With -rev it sends each line back reversed. The leaf certificate is DER while its key is
    // PEM, so only the certificate format is named.
    const std::string cmd = "openssl s_server -tls1_3 -naccept 1 -rev -quiet -accept " + std::to_string(port) +
                            " -cert '" + fixture("certs/leaf-" + std::string(c.key) + ".der") +
                            "' -certform DER -key '" + fixture("keys/" + std::string(c.key) + ".key.pem") +
                            "' -ciphersuites " + c.suite_name + " -groups " + c.group + " " + extra + " 2>&1";
    std::string server_out;
    std::thread server([&] { kavtest::runCommand(cmd, "", &server_out); });
    KavCSocket_t *sock = connectTo(port);
    // Returned unchanged when no connection came about, so neither a test expecting success nor
    // one expecting a pin failure can pass by accident.
    kav_c_status_t st = KAV_IO_ERR;
    if (sock != nullptr) {
        // Works on a copy, so the caller's base keeps its values; the server name and the pin are
        // replaced whatever base held. The pin is passed as a bare pointer, so the vector must
        // outlive the channel.
        KavCTls13ClientConfig_t cc = base != nullptr ? *base : KavCTls13ClientConfig_t{};
        cc.server_name = "box.example";
        cc.pinned_spki_sha256 = pin.data();
        KavCTls13Channel_t *ch = nullptr;
        st = KavCTls13Channel_createClient(sock, &cc, &ch);
        if (st == KAV_OK) st = KavCTls13Channel_handshake(ch, 10000);
        if (st == KAV_OK) {
            EXPECT_EQ(KavCTls13Channel_cipherSuite(ch), c.suite);
            // The reversal leaves the newline at the end, so "hello world\n" has to come back as
            // "dlrow olleh\n". This proves that application data flows in both directions.
            EXPECT_EQ(KavCTls13Channel_send(ch, 12, "hello world\n"), 12);
            *echo = receiveLine(ch);
            KavCTls13Channel_close(ch);
        }
        *alert_sent = 0;
        // The channel was created on this socket, so it goes first. The connection must be closed
        // before the join, because s_server ends only when its single connection does.
        KavCTls13Channel_destroy(ch);
        KavCSocket_close(sock);
        kav_obj_del(&sock->obj);
    }
    // The thread uses cmd and server_out by reference, so it has to finish before these locals
    // disappear.
    server.join();
    return st;
}

TEST_F(KavCTls13InteropTest, ClientAgainstOpensslServer) {
    const char *keys[] = {"rsa2048", "p256", "p384", "ed25519"};
    struct Suite { const char *name; uint16_t code; };
    const Suite suites[] = {{"TLS_AES_128_GCM_SHA256", 0x1301}, {"TLS_AES_256_GCM_SHA384", 0x1302},
                            {"TLS_CHACHA20_POLY1305_SHA256", 0x1303}};
    for (const char *key : keys) {
        const std::vector<uint8_t> pin = kavtls::loadPin(key);
        for (const Suite &s : suites) {
            for (const char *group : {"X25519", "P-256"}) {
                // Trims the matrix: the P-256 group runs with every suite only for the p256 key,
                // and for the other keys just with 0x1301. That makes 6 runs for p256 and 4 for
                // each of the other three keys, 18 instead of 24.
                if (std::string(key) != "p256" && std::string(group) == "P-256" && s.code != 0x1301) continue;
                SCOPED_TRACE(std::string(key) + " " + s.name + " " + group);
                std::string echo;
                uint8_t alert = 0;
                EXPECT_EQ(runAgainstSServer({key, s.name, s.code, group}, pin, "", nullptr, &echo, &alert), KAV_OK);
                EXPECT_EQ(echo, "dlrow olleh\n");
            }
        }
    }
}

TEST_F(KavCTls13InteropTest, ClientWithWrongPinRefusesOpensslServer) {
    std::vector<uint8_t> pin = kavtls::loadPin("p256");
    // Flips a single bit and keeps the length and the first three bytes right, so a comparison
    // that looked only at those would let the test fail.
    pin[3] ^= 0x10;
    std::string echo;
    uint8_t alert = 0;
    EXPECT_EQ(runAgainstSServer({"p256", "TLS_AES_128_GCM_SHA256", 0x1301, "X25519"}, pin, "", nullptr, &echo, &alert),
              KAV_CRYPTO_AUTH_FAILED);
    // Data is exchanged only after a successful handshake, so an empty echo shows that nothing was
    // sent past the refused pin.
    EXPECT_TRUE(echo.empty());
}

TEST_F(KavCTls13InteropTest, ClientAuthenticatesToOpensslServer) {
    kavtest::TempDir dir;
    std::string out;
    // Builds one PEM bundle for -CAfile: the first command creates it with the root, the second
    // appends the intermediate, so the order matters.
    ASSERT_TRUE(kavtest::runCommand("openssl x509 -inform DER -in '" + fixture("certs/root.der") + "' -out '" +
                                        dir.file("root.pem") + "' && openssl x509 -inform DER -in '" +
                                        fixture("certs/int.der") + "' >> '" + dir.file("root.pem") + "'",
                                    "", &out));
    kavtls::Identity me;
    ASSERT_TRUE(me.load("ed25519"));
    // The config only points at the chain and key inside me, which therefore has to live until
    // runAgainstSServer returns.
    KavCTls13ClientConfig_t cc{};
    cc.certificate_chain = me.chain;
    cc.certificate_chain_len = 2;
    cc.private_key = me.key.get();
    std::string echo;
    uint8_t alert = 0;
    // -Verify makes s_server demand a client certificate, and -verify_return_error makes it end
    // the handshake when that certificate does not verify.
    EXPECT_EQ(runAgainstSServer({"p384", "TLS_AES_256_GCM_SHA384", 0x1302, "X25519"}, kavtls::loadPin("p384"),
                                "-Verify 1 -verify_return_error -CAfile '" + dir.file("root.pem") + "'", &cc, &echo,
                                &alert),
              KAV_OK);
    // In TLS 1.3 a client can finish its handshake before the server has checked the client
    // certificate, so KAV_OK alone does not show acceptance. The echo does.
    EXPECT_EQ(echo, "dlrow olleh\n");
}

// Our server on an accepted socket; the peer command runs on a thread.
void serveOnce(const std::string &peer_cmd, const std::string &peer_input, const char *key, std::string *peer_out,
               std::string *received) {
    kavtls::Identity id;
    ASSERT_TRUE(id.load(key));
    uint16_t port = 0;
    // The listener is open before the peer starts, so unlike connectTo the peer needs no retries.
    KavCSocket_t *listener = kavtest::listenLoopback(&port, 4);
    ASSERT_NE(listener, nullptr);
    std::string cmd = peer_cmd;
    const size_t at = cmd.find("PORT");
    cmd.replace(at, 4, std::to_string(port));
    std::thread peer([&] { kavtest::runCommand(cmd, peer_input, peer_out); });
    KavCSocketAddress_t *addr = nullptr;
    KavCSocket_t *sock = KavCSocket_acceptConnection(listener, &addr);
    ASSERT_NE(sock, nullptr);
    KavCTls13ServerConfig_t sc{};
    sc.certificate_chain = id.chain;
    sc.certificate_chain_len = 2;
    sc.private_key = id.key.get();
    KavCTls13Channel_t *ch = nullptr;
    ASSERT_EQ(KavCTls13Channel_createServer(sock, &sc, &ch), KAV_OK);
    EXPECT_EQ(KavCTls13Channel_handshake(ch, 10000), KAV_OK);
    *received = receiveLine(ch);
    EXPECT_EQ(KavCTls13Channel_send(ch, 5, "pong\n"), 5);
    // s_client with -ign_eof stays until the server ends the session, so the close has to come
    // before the join.
    KavCTls13Channel_close(ch);
    peer.join();
    KavCTls13Channel_destroy(ch);
    kav_obj_del(&sock->obj);
    kav_obj_del(&listener->obj);
    if (addr != nullptr) kav_obj_del(reinterpret_cast<KavCObject_t *>(addr));
}

TEST_F(KavCTls13InteropTest, ServerAgainstOpensslClient) {
    for (const char *key : {"rsa2048", "p256", "ed25519"}) {
        SCOPED_TRACE(key);
        std::string peer_out, received;
        // The input ends right after "ping\n", and -ign_eof keeps s_client reading until pong
        // arrives. Its diagnostics are dropped, so peer_out holds only standard output.
        serveOnce("openssl s_client -tls1_3 -quiet -ign_eof -connect 127.0.0.1:PORT 2>/dev/null", "ping\n", key,
                  &peer_out, &received);
        EXPECT_EQ(received, "ping\n");
        EXPECT_NE(peer_out.find("pong"), std::string::npos) << peer_out;
    }
}

TEST_F(KavCTls13InteropTest, ServerAgainstPythonSsl) {
    std::string probe;
    if (!kavtest::runCommand("python3 -c 'import ssl; print(ssl.HAS_TLSv1_3)'", "", &probe) ||
        probe.find("True") == std::string::npos) {
        GTEST_SKIP() << "python3 ssl without TLS 1.3";
    }
    kavtest::TempDir dir;
    // The minimum version makes the handshake fail rather than fall back. Python refuses CERT_NONE
    // while check_hostname is on, so that is switched off first.
    const std::string script =
        "import socket, ssl, sys\n"
        "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)\n"
        "ctx.minimum_version = ssl.TLSVersion.TLSv1_3\n"
        "ctx.check_hostname = False\n"
        "ctx.verify_mode = ssl.CERT_NONE\n"
        "s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', int(sys.argv[1]))))\n"
        "s.sendall(b'ping\\n')\n"
        "data = b''\n"
        "while not data.endswith(b'\\n'):\n"
        "    chunk = s.recv(100)\n"
        "    if not chunk: break\n"
        "    data += chunk\n"
        "print(s.version(), s.cipher()[0], data.decode())\n";
    ASSERT_TRUE(kavtest::writeFile(dir.file("client.py"), script.data(), script.size()));
    std::string peer_out, received;
    serveOnce("python3 '" + dir.file("client.py") + "' PORT", "", "p256", &peer_out, &received);
    EXPECT_EQ(received, "ping\n");
    EXPECT_NE(peer_out.find("TLSv1.3"), std::string::npos) << peer_out;
    EXPECT_NE(peer_out.find("pong"), std::string::npos) << peer_out;
}

// A python3 ssl client that drives the handshake through memory BIOs and
// hands every byte to the socket on its own, then sends its line the same
// way: our server must reassemble records and messages from single bytes.
TEST_F(KavCTls13InteropTest, ServerAgainstTricklingPythonClient) {
    std::string probe;
    if (!kavtest::runCommand("python3 -c 'import ssl; print(ssl.HAS_TLSv1_3)'", "", &probe) ||
        probe.find("True") == std::string::npos) {
        GTEST_SKIP() << "python3 ssl without TLS 1.3";
    }
    kavtest::TempDir dir;
    // pump sends pending output before it waits for input, or both sides would wait for each
    // other. The trickle after the handshake loop delivers the client's last flight, which
    // do_handshake leaves in the out BIO. At 0.2 ms a byte, 300 bytes take at least 60 ms.
    const std::string script =
        "import socket, ssl, sys, time\n"
        "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)\n"
        "ctx.minimum_version = ssl.TLSVersion.TLSv1_3\n"
        "ctx.check_hostname = False\n"
        "ctx.verify_mode = ssl.CERT_NONE\n"
        "sock = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()\n"
        "obj = ctx.wrap_bio(inc, out)\n"
        "def trickle():\n"
        "    data = out.read()\n"
        "    for b in data:\n"
        "        sock.sendall(bytes([b]))\n"
        "        time.sleep(0.0002)\n"
        "def pump():\n"
        "    trickle()\n"
        "    chunk = sock.recv(65536)\n"
        "    if not chunk: raise SystemExit('closed')\n"
        "    inc.write(chunk)\n"
        "while True:\n"
        "    try:\n"
        "        obj.do_handshake(); break\n"
        "    except ssl.SSLWantReadError:\n"
        "        pump()\n"
        "trickle()\n"
        "obj.write(b'ping\\n')\n"
        "trickle()\n"
        "data = b''\n"
        "while not data.endswith(b'\\n'):\n"
        "    try:\n"
        "        data += obj.read(100)\n"
        "    except ssl.SSLWantReadError:\n"
        "        pump()\n"
        "print(obj.version(), data.decode())\n";
    ASSERT_TRUE(kavtest::writeFile(dir.file("client.py"), script.data(), script.size()));
    std::string peer_out, received;
    serveOnce("python3 '" + dir.file("client.py") + "' PORT", "", "ed25519", &peer_out, &received);
    EXPECT_EQ(received, "ping\n");
    // Python's print joins its arguments with one space, hence this exact text.
    EXPECT_NE(peer_out.find("TLSv1.3 pong"), std::string::npos) << peer_out;
}

}  // namespace
