/*
 * Holds the settings files that the checks write to disk before a call and compare with the bytes
 * found after it. Expected contents are derived from the same constants, usually by replacing
 * single values, so an edit here moves input and expectation together; section and key names must
 * still match what the operations look up. The constants differ on purpose in encoding and line
 * ends: UTF-8 with a byte order mark and CRLF, no declared encoding with LF, and windows-1252 with
 * LF. They are plain char strings so that such bytes reach the file unconverted.
 */
#pragma once

namespace client {

// A web application's settings file with every section the Save operations write, CRLF line ends,
// a comment, single quotes and an entity that must survive byte for byte.
inline constexpr const char* kWebConfig =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<configuration>\r\n"
    "  <databaseSettings>\r\n"
    "    <!-- the connection -->\r\n"
    "    <add key=\"dbtype\" value=\"\" />\r\n"
    "    <add key=\"user id\" value=\"old\" />\r\n"
    "    <add key=\"password\" value='' />\r\n"
    "    <add key=\"database\" value=\"\" />\r\n"
    "    <add key=\"data source\" value=\"\" />\r\n"
    "    <add key=\"provider\" value=\"\" />\r\n"
    "    <add key=\"protocol\" value=\"\" />\r\n"
    "    <add key=\"port\" value=\"9\" />\r\n"
    "    <add key=\"untouched\" value=\"&amp;kept\" />\r\n"
    "  </databaseSettings>\r\n"
    "  <archivingSettings>\r\n"
    "    <add key=\"servername\" value=\"\" />\r\n"
    "    <add key=\"sqldbname\" value=\"\" />\r\n"
    "    <add key=\"ownername\" value=\"\" />\r\n"
    "    <add key=\"targetRFIDREADTNN\" value=\"\" />\r\n"
    "    <add key=\"targetContainerDetailTNN\" value=\"\" />\r\n"
    "    <add key=\"targetRFIDOrderLineTNN\" value=\"\" />\r\n"
    "    <add key=\"targetRFIDOrderHeaderTNN\" value=\"\" />\r\n"
    "    <add key=\"oradbname\" value=\"\" />\r\n"
    "    <add key=\"dbLinkName\" value=\"\" />\r\n"
    "  </archivingSettings>\r\n"
    "  <webserviceUrls>\r\n"
    "    <add key=\"syncback\" value=\"\" />\r\n"
    "    <add key=\"encoding\" value=\"\" />\r\n"
    "    <add key=\"print\" value=\"\" />\r\n"
    "    <add key=\"companycataloglookup\" value=\"\" />\r\n"
    "  </webserviceUrls>\r\n"
    "  <appSettings>\r\n"
    "    <add key=\"validationfilepath\" value=\"\" />\r\n"
    "  </appSettings>\r\n"
    "  <remotingSettings>\r\n"
    "    <add key=\"service name\" value=\"\" />\r\n"
    "    <add key=\"channel type\" value=\"\" />\r\n"
    "    <add key=\"host\" value=\"\" />\r\n"
    "    <add key=\"port\" value=\"\" />\r\n"
    "  </remotingSettings>\r\n"
    "</configuration>\r\n";

// backendinstanceid starts as 7 so that a save which clears it leaves a visible change; the other
// values start empty. There is no PalletComposerWebServiceUrl key, which lets the same text serve
// as a file in which the pallet validator's save finds nothing to replace.
inline constexpr const char* kDozareRuzedozConfig =
    "<?xml version=\"1.0\"?>\n"
    "<configuration>\n"
    "  <appSettings>\n"
    "    <add key=\"backendinstanceid\" value=\"7\"/>\n"
    "    <add key=\"zeldozareruzedozwebservice\" value=\"\"/>\n"
    "    <add key=\"validationfilepath\" value=\"\"/>\n"
    "    <add key=\"palletvalidatorpath\" value=\"\"/>\n"
    "    <add key=\"errorlogfilepath\" value=\"\"/>\n"
    "  </appSettings>\n"
    "</configuration>\n";

// Declared in a Western code page: new text must arrive in it, or as character references.
inline constexpr const char* kPalletValidatorConfig1252 =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
    "<configuration><appSettings>"
    "<add key=\"PalletComposerWebServiceUrl\" value=\"caf\xE9\"/>"
    "</appSettings></configuration>\n";

}  // namespace client
