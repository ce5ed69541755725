// Protects the host's reading of its command line and its terminal output: the projector's HOST[:PORT] with the default
// port, option specs in the forms GNU tools take, JSON quoting, and the live line cut to the terminal's width.
#include <gtest/gtest.h>

#include "CommandLine.h"
#include "JsonLine.h"
#include "TerminalWidth.h"

namespace {

TEST(CliCommandLine, EndpointTakesHostNamesAndTheDefaultPort) {
    struct Case {
        const char* szText;
        bool bOk;
        const char* szHost;
        uint16_t wPort;
    };
    // The row without a port uses kDefaultProjectorPort while projector.local spells out 5000, so
    // together they pin the constant's value. "1.2.3:5000" is refused although its characters
    // would suit a host name: digits and dots alone must form a full IPv4 address.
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
        {"http://127.0.0.1:47311", false, "", 0},
        {"projector/5000", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string strHost, strError;
        uint16_t wPort = 0;
        EXPECT_EQ(ParseEndpoint(c.szText, strHost, wPort, strError), c.bOk) << c.szText << ": " << strError;
        // The outputs are compared only on success, so the empty host and port 0 in the failing
        // rows are fillers and set no rule for what a failed parse leaves behind.
        if (c.bOk) {
            EXPECT_EQ(strHost, c.szHost) << c.szText;
            EXPECT_EQ(wPort, c.wPort) << c.szText;
        }
    }
}

TEST(CliCommandLine, EndpointErrorsNameWhatTheTextIs) {
    // Each second text is a fragment searched for in the error, so the wording around it may
    // change. The URL and "::1" both hold several colons yet must get different reasons.
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:47311", "is not a host name or IPv4 address"},
        {"beamer 2", "is not a host name or IPv4 address"},
        {"::1", "is an IPv6 address"},
        {"[fe80::1]:5000", "is an IPv6 address"},
        {"1.2.3.256", "is not an IPv4 address"},
    };
    for (const auto& [szText, szSays] : cases) {
        std::string strHost, strError;
        uint16_t wPort = 0;
        EXPECT_FALSE(ParseEndpoint(szText, strHost, wPort, strError)) << szText;
        EXPECT_NE(strError.find(szSays), std::string::npos) << szText << ": " << strError;
    }
}

// The options of `velmorin stream` as people type them.
TEST(CliCommandLine, OptionsTakeTheGnuForms) {
    // Each spec gives the long name, the short letter (0 when there is none) and whether the
    // option takes a value.
    const std::vector<OptionSpec> vecSpecs = {{"--device", 'd', true},
                                              {"--quiet", 'q', false},
                                              {"--verbose", 'v', false},
                                              {"--json", 0, true},
                                              {"--rate", 0, true}};
    struct Case {
        std::vector<const char*> vecArgs;
        const char* szDevice;  // nullptr: no --device
        int nQuiet;
        int nVerbose;
        std::vector<std::string> vecPositional;
    };
    // In "-qd2" the q takes no value, so reading goes on to d, which takes the rest, "2", as its
    // value. A lone "-" after --json is that option's value, and "--" ends the options, so the
    // "-v" behind it is positional and leaves the verbose count at 0.
    const Case cases[] = {
        {{"-d1", "host"}, "1", 0, 0, {"host"}},
        {{"-d", "1", "host"}, "1", 0, 0, {"host"}},
        {{"--device=1", "host"}, "1", 0, 0, {"host"}},
        {{"--device", "Monitor of Speakers", "host"}, "Monitor of Speakers", 0, 0, {"host"}},
        {{"-qv", "host"}, nullptr, 1, 1, {"host"}},
        {{"host", "-vv"}, nullptr, 0, 2, {"host"}},
        {{"-v", "host", "-v", "-v"}, nullptr, 0, 3, {"host"}},
        {{"-qd2", "host"}, "2", 1, 0, {"host"}},
        {{"--json", "-", "host"}, nullptr, 0, 0, {"host"}},
        {{"--", "-v"}, nullptr, 0, 0, {"-v"}},
    };
    for (const Case& c : cases) {
        // The program and command names fill slots 0 and 1, which is why ParseArgs is told to
        // begin at 2. The casts only satisfy argv's type: the pointers lead to string literals, so
        // the parser must not write through them.
        std::vector<char*> vecArgv = {const_cast<char*>("velmorin"), const_cast<char*>("stream")};
        for (const char* szArg : c.vecArgs) vecArgv.push_back(const_cast<char*>(szArg));
        ParsedArgs args;
        std::string strError;
        // The first argument labels the row in failure messages, so a row needs at least one
        // argument.
        SCOPED_TRACE(c.vecArgs.front());
        ASSERT_TRUE(ParseArgs(static_cast<int>(vecArgv.size()), vecArgv.data(), 2, vecSpecs, args, strError))
            << strError;
        std::string strDevice;
        // Options are looked up by long name even when typed as "-d1". If one is repeated, this
        // loop keeps the last value.
        for (const auto& [strName, strValue] : args.vecOptions) {
            if (strName == "--device") strDevice = strValue;
        }
        // Presence is checked apart from the value, since strDevice is empty both without the
        // option and with an empty value.
        EXPECT_EQ(args.Has("--device"), c.szDevice != nullptr);
        // A null szDevice must not reach the comparison, which would build on a null C string.
        if (c.szDevice != nullptr) {
            EXPECT_EQ(strDevice, c.szDevice);
        }
        EXPECT_EQ(args.Count("--quiet"), c.nQuiet);
        EXPECT_EQ(args.Count("--verbose"), c.nVerbose);
        EXPECT_EQ(args.vecPositional, c.vecPositional);
    }

    // These errors are compared whole. For "-qx" only the unknown letter is named, not the
    // cluster, and for "--quiet=1" the name appears without its "=1".
    const std::pair<std::vector<const char*>, const char*> bad[] = {
        {{"-x"}, "unknown option -x"},
        {{"-qx"}, "unknown option -x"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"host", "-d"}, "option --device needs a value"},
        {{"--rate"}, "option --rate needs a value"},
        {{"--quiet=1"}, "option --quiet takes no value"},
    };
    for (const auto& [vecArgs, szError] : bad) {
        std::vector<char*> vecArgv = {const_cast<char*>("velmorin"), const_cast<char*>("stream")};
        for (const char* szArg : vecArgs) vecArgv.push_back(const_cast<char*>(szArg));
        ParsedArgs args;
        std::string strError;
        EXPECT_FALSE(ParseArgs(static_cast<int>(vecArgv.size()), vecArgv.data(), 2, vecSpecs, args, strError));
        EXPECT_EQ(strError, szError);
    }
}

// JSON lines keep UTF-8 names whole and stay valid for any bytes.
TEST(CliCommandLine, JsonLinesKeepUtf8AndEscapeTheRest) {
    // In the last row \xE9 opens a three-byte UTF-8 sequence, but a "t" or the end of the text
    // follows. Each such byte becomes U+FFFD (EF BF BD), and the "t" is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"Lautsprecher (Büro) – “Monitor”", "\"Lautsprecher (Büro) – “Monitor”\""},
        {"say \"hi\"\\\n", "\"say \\\"hi\\\"\\\\\\n\""},
        {std::string("tab\there\x01"), "\"tab\\there\\u0001\""},
        {std::string("latin1 \xE9t\xE9"), "\"latin1 \xEF\xBF\xBDt\xEF\xBF\xBD\""},
    };
    for (const auto& [strText, strJson] : cases) EXPECT_EQ(JsonLine::Quoted(strText), strJson) << strText;
    // The type comes first and the fields follow in call order, with numbers and flags unquoted.
    EXPECT_EQ(JsonLine("device").Text("name", "Büro").Number("index", 2).Flag("virtual", true).Str(),
              "{\"type\":\"device\",\"name\":\"Büro\",\"index\":2,\"virtual\":true}");
}

TEST(CliCommandLine, IPv4LiteralsAreFourDottedNumbersUpTo255) {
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
    // A cut text gives its last column to the ellipsis: at 10 columns, the 9 of "streaming" plus
    // "…". At 14, the first 13 columns already end in the text's own "…", so two stand side by
    // side; at 13 that one is cut and replaced.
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
