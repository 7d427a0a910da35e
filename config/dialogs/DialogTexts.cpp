/*
 * Looks up the dialogs' wording by control id and language number, and turns it into what a window
 * can show. The caption functions search a row table and then pick the language's column; the
 * other language texts go straight to the column. All of them end in ByLanguage, which holds the
 * one language range check. FormatText then fills the placeholders of the firmware texts, and
 * Cp1252FromUtf8 converts finished UTF-8 text for views that need the ANSI code page. The tables
 * are constant and the functions keep no state, so calls may come in any order.
 */
#include "config/dialogs/DialogTexts.h"

#include <array>
#include <cstdio>

#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTemplate.h"

namespace {

using LanguageTexts = std::array<const char*, kLanguageCount>;

// One control and its captions; texts[0] belongs to language 1, texts[4] to language 5. A row
// written with fewer than five texts still compiles, and the rest become nullptr, which reads as
// "no caption".
struct SCaptionRow {
    int iId;
    LanguageTexts texts;
};

// Controls of the main dialog; nullptr: the language leaves the control alone.
constexpr SCaptionRow kMainCaptions[] = {
    {kIdcLanguageLabel, {"", "Langue", "Sprache", "Lengua", "Lingua"}},
    {kIdcNameLabel, {"Name", "Nom", "Name", "Nombre", "Nome"}},
    {kIdcVendorLabel, {"Vendor", "Vendeur", "Verkäufer", "Proveedor", "Fornitore"}},
    {kIdcProtocolsLabel,
     {"ProtocolsSupported", "Protocoles supportés", "Unterstützte Protokolle", "Protocolos admitidos",
      "Protocolli supportati"}},
    {kIdcConfigAppLabel,
     {"Config Application", "Application de config.", "Anwendung Config", "Aplicación config.",
      "Applicazione di config."}},
    {kIdcFunctionLibraryLabel,
     {"FunctionLibrary", "Biblio. de fonctions", "Funktionsbibliothek", "Biblioteca de funciones",
      "Libreria di funzioni"}},
    {kIdcProductVersionLabel,
     {"Product Version", "Version du produit", "Produktversion", "Versión de producto", "Versione prodotto"}},
    {kIdcJ2534VersionLabel,
     {"J2534 API Version", "Version du J2534 API", "J2534APIVersion", "Versión de J2534 API", "Versione J2534 API"}},
    {kIdcRp1210VersionLabel, {"RP1210 API Version", nullptr, nullptr, nullptr, nullptr}},
    {kIdcMainOk, {"OK", "OK", "OK", "Aceptar", "OK"}},
    {kIdcHiddenCancel, {"Cancel", "Annuler", "Abbrechen", "Cancelar", "Annulla"}},
    {kIdcLoggingOn,
     {"Turn Logging ON", "Activer la journalisation", "Protokollierung einschalten", "Activar el registro",
      "Attivazione della Registrazione"}},
    {kIdcLogConfigure, {"Configuration", "Configuration", "Konfiguration", "Configuración", "Configurazione"}},
    {kIdcGetFirmware,
     {"Get Firmware Version", "Obtenir la version du micrologiciel", "Firmware Version erfragen",
      "Obtener la versión de firmware", "Ottenimento Versione Firmware"}},
};

constexpr LanguageTexts kAboutMenu = {"&About", "À propos de la configuration", "Über Config", "Acerca de Config",
                                      "Informazioni sulla configurazione"};

// Each row here has a text for all five languages. CLogConfig relies on that: it tests only the
// kIdStatic title for nullptr and passes the other captions on unchecked, so a nullptr entry here
// would reach a std::string.
constexpr SCaptionRow kLogCaptions[] = {
    {kIdOk, {"OK", "OK", "OK", "Aceptar", "OK"}},
    {kIdCancel, {"Cancel", "Annuler", "Abbrechen", "Cancelar", "Annulla"}},
    {kIdcLogError, {"Error", "Erreur", "Fehler", "Error", "Errore"}},
    {kIdcLogFirmwareError,
     {"Firmware Error", "Erreur de firmware", "Firmware-Fehler", "Error de firmware", "Errore del Firmware"}},
    {kIdcLogTrace, {"Trace", "Trace", "Fehlerprotokollierung", "Rastreo", "Traccia"}},
    {kIdcLogData, {"Data", "Données", "Daten", "Datos", "Dati"}},
    {kIdcLogAppend,
     {"Append Logs", "Ajouter les journaux", "Protokolle anhängen", "Adjuntar registros", "Aggiungi Registri"}},
    {kIdcLogOverwrite,
     {"Overwrite Logs", "Remplacer les journaux", "Protokolle überschreiben", "Sobrescribir registros",
      "Sovrascrivi Registri"}},
    {kIdStatic,
     {"Logging Configuration", "Configuration de la journalisation", "Protokollierungskonfiguration",
      "Configuración de registro", "Configurazione della Registrazione"}},
    {kIdcLogMethodGroup,
     {"Logging Method", "Mode de journalisation", "Protokollierungsmethode", "Método de registro",
      "Metodo di Registrazione"}},
    {kIdcLogTypeGroup,
     {"Logging Type", "Type de journalisation", "Protokollierungstyp", "Tipo de registro",
      "Tipologia di Registrazione"}},
};

// The placeholders carry no numbers, so their order is fixed for every translation: device name,
// firmware, bootloader, hardware. A translation that wants another word order must still name them
// in this sequence.
constexpr LanguageTexts kFirmwareSuccess = {
    "%s detected successfully! Firmware version %s, Bootloader version %s, Hardware version %s",
    "%s détecté! Micrologiciel version %s, Chargeur de démarrage version %s, Matérielle version %s",
    "%s erfolgreich erfasst! Firmware version %s, Bootloader version %s, Hardware version %s",
    "%s detectado satisfactoriamente! Firmware versión %s, Gestor de arranque versión %s, Hardware versión %s",
    "Rilevazione di %s riuscita! Firmware versione %s, Bootloader versione %s, Hardware versione %s",
};

// All three placeholders receive the device name, so a translation may move them freely but should
// keep three of them.
constexpr LanguageTexts kFirmwareFailure = {
    "Could not find %s. Please power cycle the %s and try again.\n\nPlease be sure:\n1) %s is connected to your PC "
    "and is powered.\n2) The drivers are installed properly.\n3) No other programs that use ports are open.\n4) "
    "Libraries are installed properly.\n",
    "%s introuvable. Redémarrez le %s et essayez à nouveau.\n\nVérifiez que:\n1) Le %s est connecté à votre PC et "
    "sous tension.\n2) Les pilotes sont correctement installés.\n3) Aucun autre programme utilisant le port n'est "
    "ouvert.\n4) Les bibliothèques sont correctement installées.\n",
    "%s nicht gefunden. Bitte %s aus- und einschalten und nochmals versuchen.\n\nVergewissern Sie sich:\n1) %s ist "
    "an Ihren PC angeschlossen und angeschaltet.\n2) Die Treiber sind korrekt installiert.\n3) Keine anderen "
    "Programme, die einen Port verwenden, sind geöffnet.\n4) Die Archive sind korrekt angelegt.\n",
    "No se pudo encontrar %s. Reinicie %s e intente de nuevo.\n\nAsegúrese de que:\n1) %s esté conectado a su PC y "
    "esté encendido.\n2) Los controladores estén instalados correctamente.\n3) Ningún otro programa que use puerto "
    "esté abierto.\n4) Las bibliotecas estén instaladas correctamente.\n",
    "%s non trovato. Spegnere e riaccendere il %s e riprovare.\n\nAssicurarsi che:\n1) Il %s sia collegato al PC e "
    "sia acceso.\n2) I driver siano installati correttamente.\n3) Nessun altro programma che utilizza la porta sia "
    "aperto.\n4) Le librerie siano installate correttamente.\n",
};

// Filled for the same five languages as kFirmwareFailure; FirmwareMessage checks only the failure
// text for nullptr before it uses this caption.
constexpr LanguageTexts kFirmwareFailureCaption = {"Error", "Erreur", "Fehler", "Error", "Errore"};

// By status, STATUS_NOERROR first.
constexpr const char* kOpenStatusNames[] = {
    "Device Is Successfully Detected",
    "ERR_NOT_SUPPORTED",
    "ERR_INVALID_CHANNEL_ID",
    "ERR_INVALID_PROTOCOL_ID",
    "ERR_NULL_PARAMETER",
    "ERR_INVALID_IOCTL",
    "ERR_INVALID_FLAGS",
    "ERR_FAILED",
    "ERR_DEVICE_NOT_CONNECTED",
    "ERR_TIMEOUT",
    "ERR_INVALID_MSG",
    "ERR_INVALID_TIME_INTERVAL",
    "ERR_EXCEEDED_LIMIT",
    "ERR_INVALID_MSG_ID",
    "ERR_DEVICE_IN_USE",
    "ERR_INVALID_IOCTL_ID",
    "ERR_BUFFER_EMPTY",
    "ERR_BUFFER_FULL",
    "ERR_BUFFER_OVERFLOW",
    "ERR_PIN_INVALID",
    "ERR_CHANNEL_IN_USE",
    "ERR_MSG_PROTOCOL_ID",
    "ERR_INVALID_FILTER_ID",
    "ERROR_NO_FLOW_CONTROL",
    "ERR_NOT_UNIQUE",
    "ERR_INVALID_BAUDRATE",
    "J2534_ERR_INVALID_DEVICE_ID",
};

// Maps the 1-based language to the 0-based column: 3 gives texts[2], the German one, while 0 and 6
// give nullptr. The test for 0 has to come before the subtraction, because the unsigned 0 - 1
// would wrap to a huge index.
const char* ByLanguage(const LanguageTexts& texts, uint32_t ulLanguage)
{
    if (ulLanguage < 1 || ulLanguage > kLanguageCount) {
        return nullptr;
    }
    return texts[ulLanguage - 1];
}

// Searches the rows from the top, so with a duplicate id the first row wins. The array is taken by
// reference to let N follow the table's size. A nullptr result can mean an unknown id, a language
// out of range or a row with no text for that language; callers can't tell these apart.
template <size_t N>
const char* FromRows(const SCaptionRow (&rows)[N], int iId, uint32_t ulLanguage)
{
    for (const SCaptionRow& row : rows) {
        if (row.iId == iId) {
            return ByLanguage(row.texts, ulLanguage);
        }
    }
    return nullptr;
}

}  // namespace

const char* MainDialogCaption(int iId, uint32_t ulLanguage)
{
    return FromRows(kMainCaptions, iId, ulLanguage);
}
const char* AboutMenuText(uint32_t ulLanguage)
{
    return ByLanguage(kAboutMenu, ulLanguage);
}
const char* LogConfigCaption(int iId, uint32_t ulLanguage)
{
    return FromRows(kLogCaptions, iId, ulLanguage);
}
const char* FirmwareSuccessText(uint32_t ulLanguage)
{
    return ByLanguage(kFirmwareSuccess, ulLanguage);
}
const char* FirmwareFailureText(uint32_t ulLanguage)
{
    return ByLanguage(kFirmwareFailure, ulLanguage);
}
const char* FirmwareFailureCaption(uint32_t ulLanguage)
{
    return ByLanguage(kFirmwareFailureCaption, ulLanguage);
}

// The status is itself the index into the table, so the order of kOpenStatusNames must follow the
// status numbers. With 27 names, 0 to 26 are looked up; 27 gives "Unknown status 0x1B" and -1
// gives "Unknown status 0xFFFFFFFF".
std::string OpenStatusText(int32_t lStatus)
{
    constexpr size_t kCount = sizeof(kOpenStatusNames) / sizeof(kOpenStatusNames[0]);
    // The sign is tested first, since a negative status cast to size_t would become a very large
    // number.
    if (lStatus >= 0 && static_cast<size_t>(lStatus) < kCount) {
        return kOpenStatusNames[lStatus];
    }
    // The longest result takes 26 bytes: 17 characters of text, 8 hex digits and the terminator.
    char szText[32];
    std::snprintf(szText, sizeof(szText), "Unknown status 0x%X", static_cast<unsigned>(lStatus));
    return szText;
}

// Scans the format once and appends to a new string, so a "%s" inside an argument is copied as it
// stands and not replaced again. Surplus arguments are ignored, and any other use of '%' is copied
// literally. The format must not be nullptr: callers check the looked-up text first.
std::string FormatText(const char* pszFormat, std::initializer_list<std::string> args)
{
    std::string sOut;
    const std::string* pArg = args.begin();
    for (const char* p = pszFormat; *p != '\0'; ++p) {
        // At the last character p[1] is the terminator, so a lone '%' at the end counts as
        // ordinary text.
        if (p[0] == '%' && p[1] == 's') {
            if (pArg != args.end()) {
                sOut += *pArg;
                ++pArg;
            }
            // Skips the 's'; the loop's own increment has only the '%' left to pass.
            ++p;
        } else {
            sOut += *p;
        }
    }
    return sOut;
}

// Decodes one UTF-8 sequence at a time into a code point and then maps that to a single byte. For
// "é", bytes C3 A9: C3 leaves 3, and (3 << 6) | 0x29 is 0xE9, which is also its byte in the code
// page. A malformed byte gives one '?' and decoding resumes at the next byte.
std::string Cp1252FromUtf8(const std::string& sUtf8)
{
    // Code points 0x80..0x9F of the code page that are not Latin-1.
    struct SExtra {
        uint32_t ulCodePoint;
        char chByte;
    };
    static constexpr SExtra kExtras[] = {
        {0x20AC, '\x80'}, {0x201A, '\x82'}, {0x0192, '\x83'}, {0x201E, '\x84'}, {0x2026, '\x85'}, {0x2020, '\x86'},
        {0x2021, '\x87'}, {0x02C6, '\x88'}, {0x2030, '\x89'}, {0x0160, '\x8A'}, {0x2039, '\x8B'}, {0x0152, '\x8C'},
        {0x017D, '\x8E'}, {0x2018, '\x91'}, {0x2019, '\x92'}, {0x201C, '\x93'}, {0x201D, '\x94'}, {0x2022, '\x95'},
        {0x2013, '\x96'}, {0x2014, '\x97'}, {0x02DC, '\x98'}, {0x2122, '\x99'}, {0x0161, '\x9A'}, {0x203A, '\x9B'},
        {0x0153, '\x9C'}, {0x017E, '\x9E'}, {0x0178, '\x9F'},
    };
    std::string sOut;
    size_t i = 0;
    while (i < sUtf8.size()) {
        const auto ucLead = static_cast<unsigned char>(sUtf8[i]);
        uint32_t ulCode = 0;
        size_t cbMore = 0;
        // The high bits of the lead byte tell how many continuation bytes follow, and the mask
        // keeps its payload bits.
        if (ucLead < 0x80) {
            ulCode = ucLead;
        } else if ((ucLead & 0xE0U) == 0xC0U) {
            ulCode = ucLead & 0x1FU;
            cbMore = 1;
        } else if ((ucLead & 0xF0U) == 0xE0U) {
            ulCode = ucLead & 0x0FU;
            cbMore = 2;
        } else if ((ucLead & 0xF8U) == 0xF0U) {
            ulCode = ucLead & 0x07U;
            cbMore = 3;
        } else {
            // A continuation byte without a lead, or a byte from 0xF8 up, can't start a sequence.
            sOut += '?';
            ++i;
            continue;
        }
        // The last continuation byte sits at i + cbMore and must lie inside the string. For a text
        // that ends after E2 82, 0 + 2 < 2 fails, and the loop below reads nothing.
        bool bValid = i + cbMore < sUtf8.size() || cbMore == 0;
        for (size_t k = 1; bValid && k <= cbMore; ++k) {
            const auto ucNext = static_cast<unsigned char>(sUtf8[i + k]);
            // Continuation bytes have the form 10xxxxxx; each adds six bits to the code point.
            bValid = (ucNext & 0xC0U) == 0x80U;
            ulCode = (ulCode << 6U) | (ucNext & 0x3FU);
        }
        if (!bValid) {
            sOut += '?';
            // Steps over the lead byte only, so that a good character after it isn't lost: C3 41
            // becomes "?A".
            ++i;
            continue;
        }
        i += cbMore + 1;
        char chOut = '?';
        // In these two ranges the code page byte equals the code point. The gap 0x80 to 0x9F goes
        // to the table, where no entry has such a code point, so it stays '?'.
        if (ulCode < 0x80 || (ulCode >= 0xA0 && ulCode <= 0xFF)) {
            chOut = static_cast<char>(ulCode);
        } else {
            // The euro sign, E2 82 AC, decodes to 0x20AC and is found here as byte 0x80.
            for (const SExtra& extra : kExtras) {
                if (extra.ulCodePoint == ulCode) {
                    chOut = extra.chByte;
                }
            }
        }
        sOut += chOut;
    }
    return sOut;
}
