#pragma once
// Help texts that more than one black-box test expects, byte for byte.
#include <string>

namespace kvrtest {

// "kavri help", and kavri without a command.
inline const std::string kCommonHelp =
    "Usage: kavri [command]\n"
    "\n"
    "Commands:\n"
    "  bin - Run the specified Kavri command-line utility (e.g., domain, client)\n"
    "  checkupgrade - Download the preupgrade checker for the latest, or specific Kavri version\n"
    "  conf - Open the specified Kavri configuration file in the editor\n"
    "  daily - Run daily maintenance script\n"
    "  db - Database related commands. Open MySQL console by default.\n"
    "  ext - Call a command-line interface of the specified Kavri extension\n"
    "  help - Show help and exit\n"
    "  installer - Kavri Installer shortcuts and command completion\n"
    "  listupgrade - List versions current instance can upgrade to\n"
    "  log - Follow Kavri logs\n"
    "  login - Generate login link for specified user\n"
    "  php - Run a PHP script using the Kavri PHP interpreter\n"
    "  repair - Check and repair Kavri\n"
    "  sbin - Run the specified Kavri internal utility\n"
    "  version - Show product version information\n";

// "kavri help repair", also shown by "kavri repair" without an aspect.
inline const std::string kRepairHelp =
    "Usage: kavri repair ASPECT [OPTION]\n"
    "\n"
    "Run Kavri check and repair tool.\n"
    "Provide aspect 'all' to check and repair all aspects in the interactive mode.\n"
    "\n"
    "Available aspects: all, mail, web, dns, ftp, fs, db, mysql, installation, sysusers.\n"
    "\n"
    "Available options:\n"
    "  -y - Try to repair all found issues.\n"
    "  -n - Do not repair anything, check only.\n"
    "  -v - Display more detailed output (verbose mode).\n"
    "  -h - Display more detailed help on the selected aspect.\n";

}  // namespace kvrtest
