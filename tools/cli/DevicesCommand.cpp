// velmorin devices: the capture devices as the library lists them, and the
// one a stream takes.
#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "DeviceSelection.h"
#include "QuietLibraries.h"

// Returns 2 for a bad command line or setting, 1 when the server is silent or no device is found,
// and 0 after a listing. The problems are tested before the list is printed, because nChosen means
// something only when a device was chosen.
int RunDevicesCommand(int argc, char** argv) {
    ParsedArgs args;
    std::string strError;
    const std::vector<OptionSpec> vecSpecs = {{"--device", 'd', true}, {"--verbose", 'v', false}};
    if (ParseArgs(argc, argv, 2, vecSpecs, args, strError) && !args.vecPositional.empty()) {
        strError = "unexpected argument " + args.vecPositional[0];
    }
    if (!strError.empty()) {
        std::fprintf(stderr, "velmorin devices: %s\n", strError.c_str());
        return 2;
    }
    std::string strDevice;
    for (const auto& [strName, strValue] : args.vecOptions) {
        // A later --device replaces an earlier one.
        if (strName == "--device") strDevice = strValue;
    }
    // Has to come before the selection, as listing the devices is what can make the sound
    // libraries write messages.
    if (!args.Has("--verbose")) QuietSoundLibraries();
    const DeviceSelection selection = SelectCaptureDevice(strDevice);
    if (selection.bSettingProblem) {
        std::fprintf(stderr, "velmorin devices: %s\n", selection.strProblem.c_str());
        // The list's size is one past the last index, so no line gets a star; nChosen could still
        // be 0 here and mark the first device.
        PrintDeviceList(stderr, selection.listing.vecDevices, selection.listing.vecDevices.size());
        return 2;
    }
    if (selection.bServerSilent) {
        std::fprintf(stderr, "velmorin devices: %s\n", selection.strProblem.c_str());
        return 1;
    }
    if (selection.listing.vecDevices.empty()) {
        std::printf("%s\n", selection.strProblem.c_str());
        return 1;
    }
    std::printf("capture devices (listed by %s):\n", selection.listing.strListingName.c_str());
    PrintDeviceList(stdout, selection.listing.vecDevices, selection.nChosen);
    std::printf("(* = the device a stream captures; another one with --device INDEX|NAME)\n");
    if (!selection.strHint.empty()) std::printf("(%s)\n", selection.strHint.c_str());
    return 0;
}
