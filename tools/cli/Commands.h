#pragma once
// The host's subcommands; each returns the process exit code.

int RunStreamCommand(int argc, char** argv);
int RunDevicesCommand(int argc, char** argv);
int RunDemoCommand(int argc, char** argv);
