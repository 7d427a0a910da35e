// Port discovery over fixed device lists and the Bluetooth stack's registry
// trees, and the system's own list over a made-up /sys/class/tty.
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "config/core/ComPortFinder.h"

using namespace configtest;

namespace {

// Follows a device record from the system's list to a port worth offering. ExtractText and
// GetPortBusType are tried on plain strings first; then a finder over a fixed list runs
// ListPortDevices, which filters the records and looks up Bluetooth names in the registry, and
// SelectPorts, whose results IsAdapterPort judges. PairDevice has to fill the registry before the
// finder is asked. The last two tests leave the fixed list and call plat::ListSerialPorts, once
// over a built folder tree and once on the running machine.
const char* const kBtHardwareId = "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&00010047_PID&f000";

// The marker stays in the "(C" form whatever the system, so that names such as "(COM7)" parse
// alike everywhere. The platform's own marker finds "(/dev/..." names on other systems and would
// miss these.
class CFixtureDeviceList : public IPortDeviceList {
public:
    explicit CFixtureDeviceList(std::vector<plat::SSerialPortDevice> vDevices) : m_vDevices(std::move(vDevices)) {}
    std::vector<plat::SSerialPortDevice> ListDevices() const override { return m_vDevices; }
    const char* PortNameMarker() const override { return "(C"; }

private:
    std::vector<plat::SSerialPortDevice> m_vDevices;
};

// The class GUID comes last here, though it is the record's first field, so that a case names it
// only when it matters.
plat::SSerialPortDevice Port(const char* pszHardwareId, const char* pszFriendly, const char* pszEnumerator,
                             const char* pszGuid = plat::kPortsClassGuid)
{
    return plat::SSerialPortDevice{pszGuid, pszHardwareId, pszFriendly, pszEnumerator};
}

}  // namespace

// The start marker is searched as a whole but only its first character is skipped: "(C" finds the
// parenthesis that opens "(COM5)", and the C remains part of the result. A marker that is given
// but not found yields an empty text, not the rest of the source. The 400-character source at the
// end comes back as 259 characters, one less than the field size.
TEST(ComPortFinderTextTest, ExtractTextKeepsAllButTheStartMarkersFirstCharacter)
{
    struct SCase {
        const char* pszSource;
        const char* pszStart;
        const char* pszEnd;
        const char* pszExpected;
    };
    // A null start means from the beginning, a null end means to the end of the source. With "&"
    // and "&R" the first ampersand opens and the one before REV closes, which leaves PID_6001.
    const SCase cases[] = {
        {"USB Serial Port (COM5)", "(C", ")", "COM5"},
        {"USB Serial Port (COM5)", "(C", nullptr, "COM5)"},
        {"USB Serial Port (COM5)", nullptr, " (", "USB Serial Port"},
        {"USB Serial Port (COM5)", nullptr, nullptr, "USB Serial Port (COM5)"},
        {"USB Serial Port", "(C", ")", ""},
        {"USB Serial Port (COM5", "(C", ")", ""},
        {"a) (COM5", "(C", ")", ""},  // the end before the start
        {kBtHardwareId, "_V", "_P", "VID&00010047"},
        {kBtHardwareId, "_P", nullptr, "PID&f000"},
        {"USB\\VID_0403&PID_6001&REV_0600", "\\", "&", "VID_0403"},
        {"USB\\VID_0403&PID_6001&REV_0600", "&", "&R", "PID_6001"},
    };
    for (const SCase& c : cases) {
        // Either marker may be null, and streaming a null character pointer is undefined, so the
        // failure text shows a dash instead.
        EXPECT_EQ(c.pszExpected, CComPortFinder::ExtractText(c.pszSource, c.pszStart, c.pszEnd))
            << c.pszSource << " / " << (c.pszStart ? c.pszStart : "-") << " / " << (c.pszEnd ? c.pszEnd : "-");
    }
    // The copy is bounded by the 260-character fields.
    EXPECT_EQ(259U, CComPortFinder::ExtractText(std::string(400, 'x'), nullptr, nullptr).size());
}

// The bus is found by a case-sensitive search anywhere in the enumerator: FTDIBUS_USB counts as
// USB, while "usb" counts as nothing. BTHENUM+USB holds both words, which pins down the order of
// the two tests.
TEST(ComPortFinderTextTest, BusTypeTestsUsbBeforeBluetooth)
{
    const std::pair<const char*, uint32_t> cases[] = {
        {"USB", PORT_BUS_USB},         {"FTDIBUS_USB", PORT_BUS_USB}, {"BTHENUM", PORT_BUS_BLUETOOTH},
        {"BTHENUM+USB", PORT_BUS_USB}, {"ACPI", PORT_BUS_NONE},       {"usb", PORT_BUS_NONE},
        {"", PORT_BUS_NONE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, CComPortFinder::GetPortBusType(c.first)) << c.first;
    }
}

// On Windows the registry is the machine's, which the tests running side by
// side share: each test pairs its devices under a hardware id of its own and
// removes its keys when done.
class ComPortFinderTest : public ::testing::Test {
protected:
    // Runs while m_env still exists, so the keys are deleted from the registry they were created
    // in. Devices that share a hardware id put the same key in the list twice; the second delete
    // finds nothing left, and its result is not looked at.
    void TearDown() override
    {
        for (const std::string& strKey : m_vCreatedKeys) {
            plat::DeleteKeyTree(plat::RegRoot::LocalMachine, strKey);
        }
    }

    // One paired device: its instance under Enum and its name under BTHPORT.
    void PairDevice(const std::string& strHardwareId, const std::string& strInstance, const std::string& strPortName,
                    const std::string& strAddress, const std::string& strName)
    {
        // This is the key of the hardware id, not of the instance, so deleting it takes along
        // every instance paired under that id.
        const std::string strDeviceKey = std::string(CComPortFinder::kEnumKey) + strHardwareId;
        const std::string strPairedKey = std::string(CComPortFinder::kBthDevicesKey) + strAddress;
        // Both keys are noted before they are created. A failing ASSERT_TRUE below leaves this
        // helper early, and TearDown must still know what may exist by then.
        m_vCreatedKeys.push_back(strDeviceKey);
        m_vCreatedKeys.push_back(strPairedKey);
        plat::CRegKey parameters;
        // A failure here ends only the helper; the calling test goes on and then fails at its own
        // checks.
        ASSERT_TRUE(
            parameters.Create(plat::RegRoot::LocalMachine, strDeviceKey + "\\" + strInstance + "\\Device Parameters"));
        parameters.SetString("PortName", strPortName);
        // The address between "#" and "_C00000000" ties the instance to its paired device: an id
        // with #001122334455_C00000000 leads to the key 001122334455 under kBthDevicesKey, where
        // the name is kept.
        parameters.SetString("Bluetooth_UniqueID",
                             "{00001101-0000-1000-8000-00805f9b34fb}#" + strAddress + "_C00000000");
        plat::CRegKey paired;
        ASSERT_TRUE(paired.Create(plat::RegRoot::LocalMachine, strPairedKey));
        paired.SetString("Name", strName);
    }

    CConfigEnvironment m_env;
    std::vector<std::string> m_vCreatedKeys;
};

// Seven records shrink in two steps: ListPortDevices drops the keyboard for its class GUID and
// keeps six, then SelectPorts drops the ACPI port and keeps five. The order of the list survives
// both steps, so the tables below can go by index.
TEST_F(ComPortFinderTest, ListsPortsClassDevicesAndNamesIdentifiedBluetoothPorts)
{
    // Both instances sit under one hardware id, so only their PortName value can tell which of
    // them belongs to COM7.
    PairDevice(kBtHardwareId, "7&1a2b&0&0001", "COM7", "001122334455", "KVX ZV 0042");
    PairDevice(kBtHardwareId, "7&1a2b&0&0002", "com8", "00aabbccddee", "KVX ZV lower");  // case differs
    const CFixtureDeviceList devices({
        Port("USB\\VID_0403&PID_6001&REV_0600", "USB Serial Port (COM3)", "USB"),
        Port(kBtHardwareId, "Standard Serial over Bluetooth link (COM7)", "BTHENUM"),
        Port(kBtHardwareId, "Standard Serial over Bluetooth link (COM8)", "BTHENUM"),
        Port("BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0000", "Standard Serial (COM9)", "BTHENUM"),
        Port("ACPI\\PNP0501", "Communications Port (COM1)", "ACPI"),
        Port("HID\\VID_1234", "Keyboard", "HID", "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}"),
        Port("USB\\VID_2341&PID_0043", "Arduino (COM4)", "USB", "{4D36E978-E325-11CE-BFC1-08002BE10318}"),
    });
    const CComPortFinder finder(devices);
    const std::vector<SPORT_DEVICE> vDevices = finder.ListPortDevices();
    // An assertion that stops the test, because the checks below index up to element 5.
    ASSERT_EQ(6U, vDevices.size());          // the keyboard is no port
    EXPECT_EQ("", vDevices[0].strPortName);  // USB ports get no Bluetooth look-up
    EXPECT_EQ("COM7", vDevices[1].strPortName);
    EXPECT_EQ("KVX ZV 0042", vDevices[1].strBluetoothName);
    // The look-up ran and filled in the port name, but the paired instance says "com8", which does
    // not match, so the device name stays empty.
    EXPECT_EQ("COM8", vDevices[2].strPortName);
    EXPECT_EQ("", vDevices[2].strBluetoothName);
    EXPECT_EQ("", vDevices[3].strPortName);  // no VID: no look-up
    EXPECT_EQ("Arduino (COM4)", vDevices[5].strFriendlyName);

    const std::vector<SCOM_PORT> vPorts = finder.SelectPorts(vDevices);
    ASSERT_EQ(5U, vPorts.size());  // the ACPI port is dropped
    struct SExpected {
        const char* pszPort;
        uint32_t ulBus;
        uint32_t ulIdentity;
        const char* pszVendor;
        const char* pszProduct;
        const char* pszName;
        bool bAdapter;
    };
    // COM9 is on the Bluetooth bus but has no VID in its hardware id, hence the other identity and
    // the empty vendor and product. COM4's id ends after PID_0043 without a REV part, and its
    // product is empty, whereas COM3 with a REV part gives PID_6001. COM7 is the one row with a
    // matching paired name and so the one adapter.
    const SExpected expected[] = {
        {"COM3", PORT_BUS_USB, PORT_ID_USB, "VID_0403", "PID_6001", "", false},
        {"COM7", PORT_BUS_BLUETOOTH, PORT_ID_BT_VID, "VID&00010047", "PID&f000", "KVX ZV 0042", true},
        {"COM8", PORT_BUS_BLUETOOTH, PORT_ID_BT_VID, "VID&00010047", "PID&f000", "", false},
        {"COM9", PORT_BUS_BLUETOOTH, PORT_ID_BT_OTHER, "", "", "", false},
        {"COM4", PORT_BUS_USB, PORT_ID_USB, "VID_2341", "", "", false},
    };
    // The loop runs over the ports found but also indexes the expected rows; the size assertion
    // above keeps it inside the five of them.
    for (size_t n = 0; n < vPorts.size(); ++n) {
        SCOPED_TRACE(expected[n].pszPort);
        EXPECT_EQ(expected[n].pszPort, vPorts[n].strPortName);
        EXPECT_EQ(expected[n].ulBus, vPorts[n].ulBus);
        EXPECT_EQ(expected[n].ulIdentity, vPorts[n].ulIdentity);
        EXPECT_EQ(expected[n].pszVendor, vPorts[n].strVendor);
        EXPECT_EQ(expected[n].pszProduct, vPorts[n].strProduct);
        EXPECT_EQ(expected[n].pszName, vPorts[n].strBluetoothName);
        EXPECT_EQ(expected[n].bAdapter, CComPortFinder::IsAdapterPort(vPorts[n]));
    }
}

// Two instances claim COM7 and the later one wins, so the walk does not stop at its first hit. The
// third comes after both but belongs to COM6, which shows that the last match counts and not the
// last instance. The instance names also rise alphabetically, so a registry that lists keys sorted
// gives the same result.
TEST_F(ComPortFinderTest, TheLastMatchingInstanceNamesThePort)
{
    // Ends in f001 where the other test's id ends in f000, which keeps the two key trees apart
    // when both tests run at once.
    const char* const kHardwareId = "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&00010047_PID&f001";
    PairDevice(kHardwareId, "inst1", "COM7", "111111111111", "KVX ZV first");
    PairDevice(kHardwareId, "inst2", "COM7", "222222222222", "KVX ZV second");
    PairDevice(kHardwareId, "inst3", "COM6", "333333333333", "KVX ZV other port");
    EXPECT_EQ("KVX ZV second", CComPortFinder::GetBluetoothDeviceName("COM7", kHardwareId));
    EXPECT_EQ("", CComPortFinder::GetBluetoothDeviceName("COM5", kHardwareId));
    EXPECT_EQ("", CComPortFinder::GetBluetoothDeviceName("COM7", "BTHENUM\\unknown"));
}

// Starts from a port that passes and alters one field per case, so that each refusal can be put
// down to that field alone.
TEST(ComPortFinderSelectTest, OnlyThePairedAdapterIsOffered)
{
    SCOM_PORT adapter;
    adapter.ulBus = PORT_BUS_BLUETOOTH;
    adapter.ulIdentity = PORT_ID_BT_VID;
    adapter.strVendor = "VID&00010047";
    // The text goes on after f000 and is still accepted, so the product is not compared as a
    // whole; f001 below is refused.
    adapter.strProduct = "PID&f000_extra";
    adapter.strBluetoothName = "KVX ZV 0042";
    // Without a passing starting point the refusals below would prove nothing.
    ASSERT_TRUE(CComPortFinder::IsAdapterPort(adapter));
    struct SCase {
        const char* pszName;
        void (*pChange)(SCOM_PORT&);
    };
    const SCase cases[] = {
        {"USB bus", [](SCOM_PORT& p) { p.ulBus = PORT_BUS_USB; }},
        {"no identity", [](SCOM_PORT& p) { p.ulIdentity = PORT_ID_BT_OTHER; }},
        {"other vendor", [](SCOM_PORT& p) { p.strVendor = "VID&00010048"; }},
        {"other product", [](SCOM_PORT& p) { p.strProduct = "PID&f001"; }},
        {"other name", [](SCOM_PORT& p) { p.strBluetoothName = "Headset"; }},
        {"name in other case", [](SCOM_PORT& p) { p.strBluetoothName = "kvx zv 0042"; }},
        {"name too short", [](SCOM_PORT& p) { p.strBluetoothName = "KVX Z"; }},
    };
    for (const SCase& c : cases) {
        // A fresh copy for each case keeps one change from carrying over into the next.
        SCOM_PORT port = adapter;
        c.pChange(port);
        EXPECT_FALSE(CComPortFinder::IsAdapterPort(port)) << c.pszName;
    }
}

// The system's list: ttys with a USB device behind them carry the USB
// identity, ACPI ports their id; ttys without a device are left out.
TEST_F(ComPortFinderTest, SystemListReadsTheTtyClassFolder)
{
#if defined(_WIN32)
    // The skip returns from the test at run time, but the code after it is still compiled on
    // Windows and has to stay valid there.
    GTEST_SKIP() << "Windows lists the ports through the setup service's Ports class, which a test cannot fill "
                    "with made-up devices";
#endif
    namespace fs = std::filesystem;
    const fs::path sys = m_env.Path("sys");
    const fs::path usbDevice = sys / "devices" / "usb1" / "1-1";
    // The tty's device link will end two folders below 1-1, where the identity files lie, so the
    // listing has to climb from the link's target to find them.
    fs::create_directories(usbDevice / "1-1:1.0" / "ttyUSB0");
    // Sysfs files end in a line break, which must not reach the hardware id: 0403, 6001 and 0600
    // are expected as USB\VID_0403&PID_6001&REV_0600.
    for (const auto& file : {std::pair<const char*, const char*>{"idVendor", "0403\n"},
                             {"idProduct", "6001\n"},
                             {"bcdDevice", "0600\n"},
                             {"product", "FT232R USB UART\n"}}) {
        std::ofstream(usbDevice / file.first) << file.second;
    }
    const fs::path pnpDevice = sys / "devices" / "pnp0" / "00:01";
    fs::create_directories(pnpDevice);
    std::ofstream(pnpDevice / "id") << "PNP0501\n";
    fs::create_directories(sys / "bus" / "pnp");
    // The target is the first argument and the link the second. The last folder of the target,
    // here pnp, names the bus of the device.
    fs::create_directory_symlink(sys / "bus" / "pnp", pnpDevice / "subsystem");
    // Has a subsystem link but neither USB identity files nor an id file; ttyS1 points here and
    // must not be listed.
    const fs::path platformDevice = sys / "devices" / "platform" / "serial8250";
    fs::create_directories(platformDevice);
    fs::create_directories(sys / "bus" / "platform");
    fs::create_directory_symlink(sys / "bus" / "platform", platformDevice / "subsystem");

    // A second ACPI port behind the serial core's port devices.
    const fs::path pnpDevice2 = sys / "devices" / "pnp0" / "00:02";
    // The id file lies two folders up, and both folders between belong to serial-base, so the
    // search must pass them to reach the pnp device.
    const fs::path portDevice = pnpDevice2 / "00:02:0" / "00:02:0.0";
    fs::create_directories(portDevice);
    std::ofstream(pnpDevice2 / "id") << "PNP0501\n";
    fs::create_directory_symlink(sys / "bus" / "pnp", pnpDevice2 / "subsystem");
    fs::create_directories(sys / "bus" / "serial-base");
    fs::create_directory_symlink(sys / "bus" / "serial-base", pnpDevice2 / "00:02:0" / "subsystem");
    fs::create_directory_symlink(sys / "bus" / "serial-base", portDevice / "subsystem");

    const fs::path tty = sys / "class" / "tty";
    for (const char* pszName : {"ttyUSB0", "ttyS0", "ttyS1", "ttyS2", "tty0"}) {
        fs::create_directories(tty / pszName);
    }
    fs::create_directory_symlink(usbDevice / "1-1:1.0" / "ttyUSB0", tty / "ttyUSB0" / "device");
    fs::create_directory_symlink(pnpDevice, tty / "ttyS0" / "device");
    fs::create_directory_symlink(portDevice, tty / "ttyS2" / "device");
    fs::create_directory_symlink(platformDevice, tty / "ttyS1" / "device");
    plat::SetSetting("KVX_SYSFS_TTY", tty.string());
    const std::vector<plat::SSerialPortDevice> vPorts = plat::ListSerialPorts();
    // Reset before the first assertion, since a failing one leaves the test and a later listing in
    // this process would still read the made-up folder.
    plat::SetSetting("KVX_SYSFS_TTY", "");

    // Of five ttys, tty0 has no device and ttyS1 only a platform one. The rest come sorted by
    // name, though ttyUSB0 was created first.
    ASSERT_EQ(3U, vPorts.size());
    EXPECT_EQ("Communications Port (/dev/ttyS0)", vPorts[0].strFriendlyName);
    EXPECT_EQ("ACPI\\PNP0501", vPorts[0].strHardwareId);
    EXPECT_EQ("ACPI", vPorts[0].strEnumerator);
    EXPECT_EQ("Communications Port (/dev/ttyS2)", vPorts[1].strFriendlyName);
    EXPECT_EQ("ACPI\\PNP0501", vPorts[1].strHardwareId);
    EXPECT_EQ("FT232R USB UART (/dev/ttyUSB0)", vPorts[2].strFriendlyName);
    EXPECT_EQ("USB\\VID_0403&PID_6001&REV_0600", vPorts[2].strHardwareId);
    EXPECT_EQ("USB", vPorts[2].strEnumerator);
    EXPECT_EQ(plat::kPortsClassGuid, vPorts[2].strClassGuid);
    // The port name comes out of the friendly name with the system's marker.
    EXPECT_EQ("/dev/ttyUSB0",
              CComPortFinder::ExtractText(vPorts[2].strFriendlyName, plat::SerialPortNameMarker(), ")"));
}

// Whatever ports this machine has, each record has the form the finder reads.
TEST(SystemPortListTest, EveryPortOfThisMachineIsAWellFormedPortsRecord)
{
    // A machine without ports passes without a single check.
    for (const plat::SSerialPortDevice& port : plat::ListSerialPorts()) {
        SCOPED_TRACE(port.strFriendlyName);
        EXPECT_EQ(plat::kPortsClassGuid, port.strClassGuid);
        EXPECT_FALSE(port.strHardwareId.empty());
        EXPECT_FALSE(port.strEnumerator.empty());
        const std::string strPort =
            CComPortFinder::ExtractText(port.strFriendlyName, plat::SerialPortNameMarker(), ")");
#if defined(_WIN32)
        // rfind from position 0 can match only at the very start, so a result of 0 means that the
        // name begins with COM.
        EXPECT_EQ(0U, strPort.rfind("COM", 0)) << strPort;
#else
        EXPECT_EQ(0U, strPort.rfind("/dev/", 0)) << strPort;
#endif
    }
}
