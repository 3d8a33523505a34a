/*
 * Turns the program's argument list into an Options value, or into an error message naming the
 * first argument it refused, and supplies the usage text that lists the same switches. Parsing
 * stops at the first unknown argument or at the first path switch that lacks its path.
 */
#include "controlcenter/command_line.h"

namespace vm::controlcenter {

// An empty list yields all-default options. A repeated switch is accepted, and for path switches
// the last path wins, since each take_path call simply overwrites the field.
ParseResult ParseCommandLine(const std::vector<std::wstring>& arguments) {
  ParseResult result;
  // Options are built in a local and copied into the result only after the loop. A refused command
  // line therefore leaves result.options empty, even when earlier switches were parsed.
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& a = arguments[i];
    // A switch that takes a path must be followed by a non-empty one.
    auto take_path = [&](std::wstring& into) {
      // For example, with ["--rules-file"] the size is 1 and i is 0, so 1 >= 1 gives "--rules-file
      // needs a path". An empty next argument is refused the same way and is not consumed.
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        result.error = a + L" needs a path";
        return false;
      }
      // Pre-incrementing i makes the loop skip the path. Any next argument counts as a path, so
      // "--container --help" sets container to "--help".
      into = arguments[++i];
      return true;
    };
    // Matching is exact and case-sensitive, so "--HELP" is unknown. Help does not end parsing, and
    // a later unknown argument still refuses the whole line.
    if (a == L"--help" || a == L"-h" || a == L"/?") {
      options.help = true;
    } else if (a == L"--no-tray") {
      options.no_tray = true;
    } else if (a == L"--log-clients") {
      options.log_clients = true;
    } else if (a == L"--no-hook-host") {
      options.no_hook_host = true;
    } else if (a == L"--no-staging") {
      options.no_staging = true;
    } else if (a == L"--config-folder") {
      if (!take_path(options.config_folder)) return result;
    } else if (a == L"--rules-file") {
      if (!take_path(options.rules_file)) return result;
    } else if (a == L"--container") {
      if (!take_path(options.container)) return result;
    } else if (a == L"--no-warm-container") {
      options.no_warm_container = true;
    } else if (a == L"--stop-running") {
      options.stop_running = true;
    } else if (a == L"--uninstall") {
      options.uninstall = true;
    } else {
      result.error = L"unknown argument: " + a;
      return result;
    }
  }
  result.options = options;
  return result;
}

std::wstring UsageText() {
  // The adjacent literals join into a single string, and every line ends in CR LF.
  return L"VellmarkFoliantCenter.exe [switches]\r\n"
         L"Control program of Vellmark Foliant: publishes the window rules, serves the\r\n"
         L"hook library's messenger clients and keeps the event log CenterEvents.log.\r\n"
         L"Stop it with Exit in its notification-area menu, or post WM_CLOSE to its\r\n"
         L"window of class VellmarkTools_ControlCenterHandlerWindow.\r\n"
         L"\r\n"
         L"  --no-tray               no notification-area icon\r\n"
         L"  --config-folder <path>  write the event log into <path> instead of the\r\n"
         L"                          folder ConfigFilesLocation names\r\n"
         L"  --log-clients           log every exchange with the messenger clients\r\n"
         L"  --no-hook-host          do not start VellmarkFoliantCenter64.exe (no hooks)\r\n"
         L"  --no-staging            the hook host loads vfoemb64.dll from this folder\r\n"
         L"                          instead of a copy in the temporary folder\r\n"
         L"  --rules-file <path>     the window rules file (default: WindowRules.txt in the\r\n"
         L"                          configuration folder, made when missing)\r\n"
         L"  --container <path>      the container program folder windows are docked by\r\n"
         L"                          (default: VellmarkToolsTabbedContainer64.exe here)\r\n"
         L"  --no-warm-container     start the container program only when the first\r\n"
         L"                          folder window needs it, not ahead of it\r\n"
         L"  --help                  this text\r\n"
         L"\r\n"
         L"For the installer, instead of serving:\r\n"
         L"  --stop-running          ask the running copy to end (as Exit does) and wait\r\n"
         L"                          for it and its hook host, at most 20 s\r\n"
         L"  --uninstall             delete the \"Start at log-on\" entry and the hook\r\n"
         L"                          library's copy in the temporary folder\r\n"
         L"\r\n"
         L"Exit codes: 0 ended normally, 1 another copy already runs,\r\n"
         L"2 command line refused, 3 start-up failed.\r\n";
}

}  // namespace vm::controlcenter
