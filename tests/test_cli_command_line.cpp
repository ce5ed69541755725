// Protects the host's reading of its command line and its terminal output: the projector's HOST[:PORT] with the default
// port, option specs, and the live line cut to the terminal's width.
#include <gtest/gtest.h>

#include "CommandLine.h"
#include "TerminalWidth.h"

namespace {

TEST(CliCommandLine, EndpointTakesHostNamesAndTheDefaultPort) {
    struct Case {
        const char* szText;
        bool bOk;
        const char* szHost;
        uint16_t wPort;
    };
    // Besides IPv6 and an empty host, port 0 is refused, and so is "1.2.3": digits and dots that
    // do not form a full address are not taken for a host name. The "projector.local" row spells
    // out 5000, which pins the value of the default port.
    const Case cases[] = {
        {"192.0.2.7:5001", true, "192.0.2.7", 5001},
        {"192.0.2.7", true, "192.0.2.7", kDefaultProjectorPort},
        {"projector.local", true, "projector.local", 5000},
        {"beamer-2:6000", true, "beamer-2", 6000},
        {":5000", false, "", 0},
        {"[::1]:5000", false, "", 0},
        {"::1", false, "", 0},
        {"1.2.3:5000", false, "", 0},
        {"host:0", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string strHost, strError;
        uint16_t wPort = 0;
        EXPECT_EQ(ParseEndpoint(c.szText, strHost, wPort, strError), c.bOk) << c.szText << ": " << strError;
        // Host and port are compared only after a success; in the refused rows the empty host and
        // 0 just fill the fields.
        if (c.bOk) {
            EXPECT_EQ(strHost, c.szHost) << c.szText;
            EXPECT_EQ(wPort, c.wPort) << c.szText;
        }
    }
}

TEST(CliCommandLine, IPv4LiteralsAreFourDottedNumbersUpTo255) {
    // The refused rows include short forms such as "127.1", which inet_aton would accept, a
    // leading zero ("01"), a trailing space and empty parts.
    const std::pair<const char*, bool> cases[] = {
        {"192.0.2.7", true}, {"0.0.0.0", true},    {"255.255.255.255", true}, {"256.1.1.1", false},
        {"1.2.3", false},    {"1.2.3.4.5", false}, {"01.2.3.4", false},       {"1.2.3.", false},
        {".1.2.3", false},   {"1..2.3", false},    {"1.2.3.4 ", false},       {"127.1", false},
        {"", false},         {"projector", false}, {"1.2.3.-4", false},       {"1234.1.1.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsIPv4Literal(c.first), c.second) << c.first;
}

TEST(CliCommandLine, ClipsToTheColumnsCountingCharactersNotBytes) {
    struct Case {
        const char* szText;
        int nColumns;
        const char* szExpected;
    };
    // Text that is too long keeps one character fewer than the columns and ends in "…", which
    // takes the last column. At 14 columns, "reconnecting…" (13 characters) stays and a second "…"
    // follows; cutting at 13 bytes instead would split the first "…" after one of its three bytes.
    const Case cases[] = {
        {"streaming to 1.2.3.4", 0, "streaming to 1.2.3.4"},   // width unknown: whole
        {"streaming to 1.2.3.4", 20, "streaming to 1.2.3.4"},  // fits exactly
        {"streaming to 1.2.3.4", 10, "streaming…"},
        {"reconnecting… 00:01", 14, "reconnecting……"},  // "…" is one column of three bytes
        {"reconnecting… 00:01", 13, "reconnecting…"},
        {"ab", 1, "…"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClipToColumns(c.szText, c.nColumns), c.szExpected) << c.szText << " in " << c.nColumns;
    }
}

}  // namespace
