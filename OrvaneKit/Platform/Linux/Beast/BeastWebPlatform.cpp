/*
 * Makes self-signed TLS identities, reads back what a certificate says, and supplies hashes,
 * random bytes and the machine's own addresses, using OpenSSL and the system's network calls.
 * Certificates and keys go in and out as PEM text and are parsed afresh in each call, so the
 * methods share no state and can be called in any order. PEM text that cannot be parsed shows up
 * as an empty list, nullopt, false or a failure, while a failing random source throws from
 * randomBytes.
 */
#include "OrvaneKit/Platform/Linux/Beast/BeastWebPlatform.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

#include "OrvaneKit/Platform/Linux/Beast/BeastWebServer.hpp"

namespace orvane {

namespace {

// Free has to be a function returning void, which is why BIO uses BIO_free_all: BIO_free returns
// an int and would not fit the parameter.
template <class T, void (*Free)(T*)>
struct Deleter {
    // No null check is needed, because unique_ptr calls its deleter only for a non-null pointer.
    void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// BIO_get_mem_data points into the BIO's own storage, so the text is copied out before the
// caller's BIO is freed.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Null when the text does not parse. Of a chain only the first certificate is read. The memory BIO
// reads from `pem` without copying it, so the string has to outlive the BIO, as it does here.
Certificate readCertificate(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Null when no private key can be read, which makeIdentity turns into a failure and
// identityMatches into false.
Key readKey(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Two digits a byte, the high half first: the bytes 0x0A 0xFF give "0A:FF" with upper and colons
// set, and "0aff" with neither.
std::string hex(const unsigned char* bytes, std::size_t count, bool upper, bool colons) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (colons && i > 0) {
            out += ':';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

}  // namespace

Result<std::shared_ptr<WebServer>, std::string> BeastWebPlatform::makeServer(WebServerOptions options) {
    return BeastWebServer::create(std::move(options));
}

// An empty privateKeyPem makes a new key. Otherwise the given key is kept and only the certificate
// around it is new, so its public key stays the same from one certificate to the next.
Result<TlsIdentity, std::string> BeastWebPlatform::makeIdentity(const std::string& commonName,
                                                                const std::vector<std::string>& names,
                                                                const std::string& privateKeyPem) {
    // P-256 rather than RSA: every browser takes it and the handshake is cheaper on a phone.
    Key key(privateKeyPem.empty() ? EVP_EC_gen("P-256") : readKey(privateKeyPem).release());
    Certificate cert(X509_new());
    if (!key || !cert) {
        return failure(std::string("cannot make a key pair"));
    }
    // The version field counts from zero, so 2 means X.509 v3, the version that allows the
    // extension added below.
    X509_set_version(cert.get(), 2);
    std::array<unsigned char, 16> serial{};
    RAND_bytes(serial.data(), static_cast<int>(serial.size()));
    serial[0] &= 0x7F;  // a positive serial number
    // The number is written into the certificate's own serial field, so only the BIGNUM is left
    // for us to free.
    BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Valid from a day ago, so that a viewer whose clock runs up to 24 hours behind still accepts
    // a certificate made just now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // Issuer and subject are the same name, as self-signing requires. The subject has to be filled
    // in first, because its present content is copied.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    std::string alternativeNames;
    // Builds OpenSSL's list syntax: "localhost" becomes "DNS:localhost", a numeric address gets
    // "IP:", and commas join them. Clients look for a numeric host among the IP entries, so the
    // kind matters. Only the success of the parse is used; in6_addr is large enough for either
    // family.
    for (const auto& each : names) {
        in6_addr address{};
        const bool numeric = ::inet_pton(AF_INET, each.c_str(), &address) == 1 ||
                             ::inet_pton(AF_INET6, each.c_str(), &address) == 1;
        alternativeNames +=
            (alternativeNames.empty() ? "" : ",") + std::string(numeric ? "IP:" : "DNS:") + each;
    }
    if (X509_EXTENSION* san =
            X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, alternativeNames.c_str())) {
        // The certificate takes a copy of the extension, so ours is freed right after.
        X509_add_ext(cert.get(), san, -1);
        X509_EXTENSION_free(san);
    }
    // Signing comes last because the signature covers every field set above; a later change would
    // invalidate it.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        return failure(std::string("cannot sign the certificate"));
    }
    Bio certOut(BIO_new(BIO_s_mem()));
    Bio keyOut(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certOut.get(), cert.get());
    PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return TlsIdentity{bioText(certOut.get()), bioText(keyOut.get())};
}

std::vector<std::string> BeastWebPlatform::certificateNames(const std::string& certificatePem) {
    std::vector<std::string> names;
    Certificate cert = readCertificate(certificatePem);
    auto* general = cert ? static_cast<GENERAL_NAMES*>(
                               X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr))
                         : nullptr;
    if (!general) {
        return names;
    }
    // DNS entries are copied by their stored length, and address entries are turned from raw bytes
    // back into text. Other kinds of name are passed over.
    for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
        if (name->type == GEN_DNS) {
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                               static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
        } else if (name->type == GEN_IPADD) {
            const int size = ASN1_STRING_length(name->d.iPAddress);
            char text[INET6_ADDRSTRLEN] = {};
            // An address entry holds 4 bytes for IPv4 or 16 for IPv6; one of another length is
            // skipped.
            if ((size == 4 || size == 16) &&
                ::inet_ntop(size == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(name->d.iPAddress), text,
                            sizeof text)) {
                names.emplace_back(text);
            }
        }
    }
    GENERAL_NAMES_free(general);
    return names;
}

// The digest is taken over the certificate's DER encoding, so line breaks in the PEM do not affect
// it. SHA-256 gives 32 bytes, which makes 64 digits and 31 colons, 95 characters.
std::optional<std::string> BeastWebPlatform::certificateFingerprint(const std::string& certificatePem) {
    Certificate cert = readCertificate(certificatePem);
    if (!cert) {
        return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (X509_digest(cert.get(), EVP_sha256(), digest.data(), &size) == 0) {
        return std::nullopt;
    }
    return hex(digest.data(), size, true, true);
}

// Compares the public key in the certificate with the private key. Dates and names are not looked
// at.
bool BeastWebPlatform::identityMatches(const TlsIdentity& identity) {
    Certificate cert = readCertificate(identity.certificatePem);
    Key key = readKey(identity.privateKeyPem);
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

std::string BeastWebPlatform::sha256Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return hex(digest.data(), size, false, false);
}

std::vector<std::uint8_t> BeastWebPlatform::randomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        // Without a working random source no secret may be made at all.
        throw std::runtime_error("the system's random source failed");
    }
    return bytes;
}

std::vector<std::string> BeastWebPlatform::networkAddresses() {
    std::vector<std::string> v4;
    std::vector<std::string> v6;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return v4;
    }
    for (ifaddrs* each = list; each; each = each->ifa_next) {
        // An interface without an address is listed with a null ifa_addr, so that test has to come
        // before the family is read.
        if (!each->ifa_addr || (each->ifa_flags & IFF_LOOPBACK) || !(each->ifa_flags & IFF_UP)) {
            continue;
        }
        const int family = each->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) {
            continue;
        }
        char host[NI_MAXHOST] = {};
        // getnameinfo wants the size of the family's own address structure, not of the generic
        // sockaddr.
        const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::getnameinfo(each->ifa_addr, size, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
            continue;
        }
        const std::string text = host;
        if (family == AF_INET) {
            v4.push_back(text);
        } else if (text.find('%') == std::string::npos) {
            // A '%' marks a link-local address with its interface as scope. That scope means
            // something on this machine only, so such an address is of no use to another device.
            v6.push_back(text);
        }
    }
    ::freeifaddrs(list);
    // IPv4 addresses go first, which makes networkAddress choose one whenever there is one.
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

std::string BeastWebPlatform::networkAddress() {
    const auto all = networkAddresses();
    return all.empty() ? "localhost" : all.front();
}

std::string BeastWebPlatform::hostName() {
    // The array is zeroed and its last byte is kept from gethostname, so the name ends in a null
    // even when it fills the rest.
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

}  // namespace orvane
