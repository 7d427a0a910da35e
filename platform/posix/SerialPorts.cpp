// The machine's serial ports from /sys/class/tty: every tty with a device
// behind it, in the form the Ports class gives on Windows.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/Process.h"
#include "platform/SerialPorts.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

std::string ReadLine(const fs::path& path)
{
    std::ifstream file(path);
    std::string strLine;
    std::getline(file, strLine);
    while (!strLine.empty() && std::isspace(static_cast<unsigned char>(strLine.back())) != 0) {
        strLine.pop_back();
    }
    return strLine;
}

std::string Upper(std::string strText)
{
    for (char& c : strText) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return strText;
}

// The USB device (the folder with idVendor and idProduct) at or above dir.
bool FindUsbDevice(fs::path dir, fs::path& usbDevice)
{
    std::error_code ec;
    for (int i = 0; i < 8 && !dir.empty() && dir != dir.root_path(); ++i) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
            usbDevice = dir;
            return true;
        }
        dir = dir.parent_path();
    }
    return false;
}

std::string SubsystemOf(const fs::path& device)
{
    std::error_code ec;
    const fs::path link = fs::read_symlink(device / "subsystem", ec);
    return ec ? std::string() : link.filename().string();
}

}  // namespace

const char* SerialPortNameMarker()
{
    return "(/";
}

std::vector<SSerialPortDevice> ListSerialPorts()
{
    std::vector<SSerialPortDevice> vPorts;
    const fs::path ttyClass = GetSetting("KVX_SYSFS_TTY", "/sys/class/tty");
    std::error_code ec;
    std::vector<std::string> vNames;
    for (const auto& entry : fs::directory_iterator(ttyClass, ec)) {
        vNames.push_back(entry.path().filename().string());
    }
    std::sort(vNames.begin(), vNames.end());
    for (const std::string& strName : vNames) {
        const fs::path deviceLink = ttyClass / strName / "device";
        if (!fs::exists(deviceLink, ec)) {
            continue;  // virtual terminals and pseudo terminals have no device
        }
        fs::path device = fs::canonical(deviceLink, ec);
        if (ec) {
            continue;
        }
        // Newer kernels put serial-core port devices between the tty and
        // its controller; the controller carries the identity.
        for (int i = 0; i < 4 && SubsystemOf(device) == "serial-base"; ++i) {
            device = device.parent_path();
        }
        const std::string strSubsystem = SubsystemOf(device);
        SSerialPortDevice port;
        port.strClassGuid = kPortsClassGuid;
        const std::string strPort = "/dev/" + strName;
        fs::path usbDevice;
        if (FindUsbDevice(device, usbDevice)) {
            port.strEnumerator = "USB";
            port.strHardwareId = "USB\\VID_" + Upper(ReadLine(usbDevice / "idVendor")) + "&PID_" +
                                 Upper(ReadLine(usbDevice / "idProduct")) + "&REV_" +
                                 Upper(ReadLine(usbDevice / "bcdDevice"));
            std::string strProduct = ReadLine(usbDevice / "product");
            port.strFriendlyName = (strProduct.empty() ? "USB Serial Device" : strProduct) + " (" + strPort + ")";
        } else if (strSubsystem == "pnp" || strSubsystem == "acpi") {
            port.strEnumerator = "ACPI";
            port.strHardwareId = "ACPI\\" + ReadLine(device / "id");
            port.strFriendlyName = "Communications Port (" + strPort + ")";
        } else if (strSubsystem == "bluetooth") {
            port.strEnumerator = "BTHENUM";
            port.strHardwareId = "BTHENUM\\" + device.filename().string();
            port.strFriendlyName = "Standard Serial over Bluetooth link (" + strPort + ")";
        } else {
            continue;  // placeholders of the legacy serial driver have no hardware
        }
        vPorts.push_back(port);
    }
    return vPorts;
}

}  // namespace plat
