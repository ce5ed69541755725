#pragma once
// The built-in table of the library's error codes and their message formats.
//
// The table is the whole code list of the projector command protocol that
// this transport speaks. This library raises only the transport's own codes
// (object creation, reentry, memory, connection); the other rows belong to the
// protocol's other clients (screen, image, video, login) and stay so that a
// class derived from the transport, and every log, shows the same text for
// the same code.
#include <cstddef>
#include <cstdint>

namespace ErrorCode {
constexpr int32_t kCreateObjectFailed = -6527001;
constexpr int32_t kReentryRefused = -6527002;
constexpr int32_t kOutOfMemory = -6527003;
constexpr int32_t kNoConnection = -6528001;
constexpr int32_t kGracefulClose = -6528002;
constexpr int32_t kEmptyPortList = -6528004;
constexpr int32_t kNetworkThreadBusy = -6528005;
constexpr int32_t kHandshakeFailed = -6528006;
constexpr int32_t kResponseTimeout = -6528101;
constexpr int32_t kAlivenessTimeout = -6528102;
constexpr int32_t kVideoPositionFailed = -6528103;
constexpr int32_t kVideoDurationFailed = -6528105;
constexpr int32_t kBroadcastSocketFailed = -6528104;
constexpr int32_t kScreenCaptureOpenFailed = -6528201;
constexpr int32_t kScreenCaptureStartFailed = -6528202;
constexpr int32_t kImageBlockSendFailed = -6528203;
constexpr int32_t kJpegEncoderLoadFailed = -6528205;
constexpr int32_t kJpegFileOpenFailed = -6528206;
constexpr int32_t kLoginRejected = -6528301;
constexpr int32_t kDeviceOccupied = -6528302;
constexpr int32_t kStopImageFailed = -6528303;
constexpr int32_t kPlayVideoFailed = -6528304;
constexpr int32_t kNoVideoInboundPort = -6528305;
constexpr int32_t kCompanionDisconnected = -6528306;
constexpr int32_t kStopVideoFailed = -6528307;
constexpr int32_t kPauseVideoFailed = -6528308;
constexpr int32_t kVideoVolumeFailed = -6528309;
constexpr int32_t kSeekVideoFailed = -6528310;
constexpr int32_t kVideoFileOpenFailed = -6528313;
constexpr int32_t kVideoFormatUnsupported = -6528314;
constexpr int32_t kVideoOffsetFailed = -6528315;
constexpr int32_t kConferenceMode = -6528316;
constexpr int32_t kAlreadyLoggedIn = -6528317;
constexpr int32_t kHideScreenFailed = -6528318;
constexpr int32_t kBackupAccelFailed = -6528319;
constexpr int32_t kDisplaySettingFailed = -6528320;
constexpr int32_t kChangeValueFailed = -6528321;
constexpr int32_t kLogFileCreateFailed = -6528322;
constexpr int32_t kDeviceBusy = -6528323;
constexpr int32_t kNoJpegEncoder = -6528324;
constexpr int32_t kFileMissing = -6528325;
constexpr int32_t kMediaComponentMissing = -6528401;
constexpr int32_t kNoStartFunction = -6528402;
constexpr int32_t kNoStopFunction = -6528403;
constexpr int32_t kMediaComponentTooOld = -6528405;
constexpr int32_t kMediaComponentStartFailed = -6528406;
constexpr int32_t kStreamServerInitFailed = -6528501;
constexpr int32_t kStreamServerShutdownFailed = -6528502;
constexpr int32_t kStreamServerRegisterFailed = -6528503;
constexpr int32_t kStreamServerUnregisterFailed = -6528504;
constexpr int32_t kStreamServerNotRunning = -6528505;
constexpr int32_t kStreamServerSecondInstance = -6528506;
constexpr int32_t kStreamServerLoadFailed = -6528507;
constexpr int32_t kSecondStreamRegisterFailed = -6528601;
constexpr int32_t kSecondStreamDeregisterFailed = -6528602;
constexpr int32_t kSecondStreamDisabled = -6528603;
constexpr int32_t kSecondStreamLoadFailed = -6528604;
constexpr int32_t kDiscIdInvalid = -6528701;
constexpr int32_t kDiscNoNextFile = -6528702;
constexpr int32_t kDiscFilesMissing = -6528703;
}  // namespace ErrorCode

struct ErrorCatalogueRow {
    int32_t nCode;
    const char* szFormat;  // "%s" placeholders only, at most two
};

extern const ErrorCatalogueRow g_ErrorCatalogue[];
extern const size_t g_nErrorCatalogueRows;

// The row's format for the code, or null when the catalogue lacks it.
const char* FindErrorFormat(int32_t nCode);
