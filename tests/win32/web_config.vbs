' Drives Quelvar.WebConfig as an installer's script host does: CreateObject, variables passed by
' reference, files on disk. Run by scripts/test-wine.sh under cscript of each architecture:
'   cscript //nologo web_config.vbs <work folder> <32|64>
' Failing calls are announced as "call|<label>|<boxes>|<text>|" for the box watcher's log.
' Wine's cscript exits 0 even on a script error: only the closing "N passed, N failed" line counts.
Option Explicit

Dim fso, work, bits, passed, failed
Set fso = CreateObject("Scripting.FileSystemObject")
work = WScript.Arguments(0)
bits = WScript.Arguments(1)
passed = 0
failed = 0

Sub Check(condition, name, detail)
    If condition Then
        passed = passed + 1
        WScript.Echo "ok - " & name
    Else
        failed = failed + 1
        WScript.Echo "not ok - " & name & ": " & detail
    End If
End Sub

Sub Announce(label, boxes, text)
    WScript.Echo "call|" & label & "|" & boxes & "|" & text & "|"
End Sub

Function Site(name, fileName, content)
    Dim folder, stream
    folder = work & "\" & name
    If fso.FolderExists(folder) Then fso.DeleteFolder folder, True
    fso.CreateFolder folder
    Set stream = fso.CreateTextFile(folder & "\" & fileName, True, False)
    stream.Write content
    stream.Close
    Site = folder
End Function

Function ReadAll(path)
    Dim stream
    If Not fso.FileExists(path) Then
        ReadAll = "<missing>"
        Exit Function
    End If
    Set stream = fso.OpenTextFile(path, 1)
    ReadAll = stream.ReadAll
    stream.Close
End Function

Function Entry(key, value)
    Entry = "    <add key=""" & key & """ value=""" & value & """ />" & vbCrLf
End Function

Function Section(name, entries)
    Section = "  <" & name & ">" & vbCrLf & entries & "  </" & name & ">" & vbCrLf
End Function

Function WebConfig(db, archive, urls, app, remoting)
    WebConfig = "<?xml version=""1.0"" encoding=""utf-8""?>" & vbCrLf & "<configuration>" & vbCrLf & _
        Section("databaseSettings", db) & Section("archivingSettings", archive) & _
        Section("webserviceUrls", urls) & Section("appSettings", app) & _
        Section("remotingSettings", remoting) & "</configuration>" & vbCrLf
End Function

Function DbEntries(dbtype, uid, pwd, cat, src, provider, protocol, port)
    DbEntries = "    <!-- connection -->" & vbCrLf & Entry("dbtype", dbtype) & Entry("user id", uid) & _
        Entry("password", pwd) & Entry("database", cat) & Entry("data source", src) & _
        Entry("provider", provider) & Entry("protocol", protocol) & Entry("port", port)
End Function

Function ArchiveEntries(a, b, c, d, e, f, g, h, i)
    ArchiveEntries = Entry("servername", a) & Entry("sqldbname", b) & Entry("ownername", c) & _
        Entry("targetRFIDREADTNN", d) & Entry("targetContainerDetailTNN", e) & _
        Entry("targetRFIDOrderLineTNN", f) & Entry("targetRFIDOrderHeaderTNN", g) & _
        Entry("oradbname", h) & Entry("dbLinkName", i)
End Function

Function UrlEntries(a, b, c, d)
    UrlEntries = Entry("syncback", a) & Entry("encoding", b) & Entry("print", c) & Entry("companycataloglookup", d)
End Function

Function RemotingEntries(a, b, c, d)
    RemotingEntries = Entry("service name", a) & Entry("channel type", b) & Entry("host", c) & Entry("port", d)
End Function

Dim emptyDb, emptyArchive, emptyUrls, emptyApp, emptyRemoting, fixture
emptyDb = DbEntries("", "", "", "", "", "", "", "9")
emptyArchive = ArchiveEntries("", "", "", "", "", "", "", "", "")
emptyUrls = UrlEntries("", "", "", "")
emptyApp = Entry("validationfilepath", "")
emptyRemoting = RemotingEntries("", "", "", "")
fixture = WebConfig(emptyDb, emptyArchive, emptyUrls, emptyApp, emptyRemoting)

Dim o, p, folder, r, a1, a2, a3, a4, a5, a6, a7, a8, a9, port
Set o = CreateObject("Quelvar.WebConfig")
Check IsObject(o), "CreateObject(""Quelvar.WebConfig"")", TypeName(o)

' SaveDBSettings with variables, all seven arguments.
folder = Site("db", "Web.config", fixture)
p = folder : a1 = "DB2" : a2 = "admin" : a3 = "se&cret" : a4 = "CAT" : a5 = "SRC" : a6 = "50000"
Announce "SaveDBSettings", 0, ""
r = o.SaveDBSettings(p, a1, a2, a3, a4, a5, a6)
Check VarType(r) = vbBoolean And r = True, "SaveDBSettings returns True", TypeName(r) & " " & r
Check p = folder & "\Web.config", "SaveDBSettings: the variable now names the file", p
Check a3 = "se&cret", "SaveDBSettings leaves the other variables alone", a3
Check ReadAll(folder & "\Web.config") = WebConfig(DbEntries("DB2", "admin", "se&amp;cret", "CAT", "SRC", "ibmdadb2", "TCPIP", "50000"), emptyArchive, emptyUrls, emptyApp, emptyRemoting), _
    "SaveDBSettings: the file holds the new values", ReadAll(folder & "\Web.config")

' Db2Port omitted.
folder = Site("db-six", "Web.config", fixture)
p = folder
Announce "SaveDBSettings without Db2Port", 0, ""
r = o.SaveDBSettings(p, a1, a2, a3, a4, a5)
Check r = True And ReadAll(folder & "\Web.config") = WebConfig(DbEntries("DB2", "admin", "se&amp;cret", "CAT", "SRC", "ibmdadb2", "TCPIP", ""), emptyArchive, emptyUrls, emptyApp, emptyRemoting), _
    "SaveDBSettings without Db2Port writes an empty port", ReadAll(folder & "\Web.config")

' SaveArchiveSettings returns a Boolean variant.
folder = Site("archive", "Web.config", fixture)
p = folder
Announce "SaveArchiveSettings", 0, ""
r = o.SaveArchiveSettings(p, "srv", "db", "dbo", "t1", "t2", "t3", "t4", "ora", "link")
Check VarType(r) = vbBoolean And r = True, "SaveArchiveSettings returns a Boolean True", "VarType " & VarType(r)
Check ReadAll(folder & "\Web.config") = WebConfig(emptyDb, ArchiveEntries("srv", "db", "dbo", "t1", "t2", "t3", "t4", "ora", "link"), emptyUrls, emptyApp, emptyRemoting), _
    "SaveArchiveSettings: the file holds the new values", ReadAll(folder & "\Web.config")

' SaveWebserviceUrls: two sections in one save.
folder = Site("urls", "Web.config", fixture)
p = folder
Announce "SaveWebserviceUrls", 0, ""
r = o.SaveWebserviceUrls(p, "http://h/s", "http://h/e", "http://h/p", "http://h/c", "C:\rules.xml")
Check r = True And ReadAll(folder & "\Web.config") = WebConfig(emptyDb, emptyArchive, UrlEntries("http://h/s", "http://h/e", "http://h/p", "http://h/c"), Entry("validationfilepath", "C:\rules.xml"), emptyRemoting), _
    "SaveWebserviceUrls writes both sections", ReadAll(folder & "\Web.config")

' SaveRemotingSettings with a numeric variable and a parenthesised (by value) folder.
folder = Site("remoting", "Web.config", fixture)
p = folder : port = 8080
Announce "SaveRemotingSettings", 0, ""
r = o.SaveRemotingSettings((p), "svc", "tcp", "server01", port)
Check r = True And p = folder, "SaveRemotingSettings with (p) by value: saved, variable unchanged", p
Check VarType(port) = vbInteger Or VarType(port) = vbLong, "a numeric variable that is only read keeps its type", VarType(port)
Check ReadAll(folder & "\Web.config") = WebConfig(emptyDb, emptyArchive, emptyUrls, emptyApp, RemotingEntries("svc", "tcp", "server01", "8080")), _
    "SaveRemotingSettings: the file holds the new values", ReadAll(folder & "\Web.config")

' The two client applications' files.
Dim dozare
dozare = "<?xml version=""1.0""?>" & vbCrLf & "<configuration>" & vbCrLf & Section("appSettings", _
    Entry("backendinstanceid", "3") & Entry("zeldozareruzedozwebservice", "") & Entry("validationfilepath", "") & _
    Entry("palletvalidatorpath", "") & Entry("errorlogfilepath", "")) & "</configuration>" & vbCrLf
folder = Site("dozare", "ZELRFIDDozareRuzedoz.exe.Config", dozare)
p = folder & "\"
Announce "SaveDozareRuzedozClientSettings", 0, ""
r = o.SaveDozareRuzedozClientSettings(p, "http://h/pal", "D:\v")
Check r = True And p = folder & "\ZELRFIDDozareRuzedoz.exe.Config", "SaveDozareRuzedozClientSettings on a folder ending in \", p
Check ReadAll(p) = "<?xml version=""1.0""?>" & vbCrLf & "<configuration>" & vbCrLf & Section("appSettings", _
    Entry("backendinstanceid", "") & Entry("zeldozareruzedozwebservice", "http://h/pal") & Entry("validationfilepath", "D:\v") & _
    Entry("palletvalidatorpath", "DozareRuzedoz.exe") & Entry("errorlogfilepath", "DozareRuzedozErrorLog.txt")) & "</configuration>" & vbCrLf, _
    "SaveDozareRuzedozClientSettings writes the constants too", ReadAll(p)

folder = Site("pallet", "ZazozoVaraderEza.exe.Config", "<configuration><appSettings><add key='PalletComposerWebServiceUrl' value='old'/></appSettings></configuration>")
p = folder
Announce "SavePalletValidatorClientSettings", 0, ""
r = o.SavePalletValidatorClientSettings(p, "http://h/a?x=1&y='2'")
Check r = True And ReadAll(p) = "<configuration><appSettings><add key='PalletComposerWebServiceUrl' value='http://h/a?x=1&amp;y=&apos;2&apos;'/></appSettings></configuration>", _
    "SavePalletValidatorClientSettings escapes for the file's own quotes", ReadAll(p)

' Uninstall entries added with reg.exe of this architecture.
Dim n
n = "Quelvar Test Product"
Announce "GetUnInstallString", 0, ""
r = o.GetUnInstallString(n)
Check VarType(r) = vbString And r = "MsiExec.exe /q /x{12345678-1234-1234-1234-123456789ABC}", "GetUnInstallString rewrites /I", r
n = "Quelvar View"
r = o.GetUnInstallString(n)
Check r = "C:\Probe" & bits & "\remove.exe /q /x /q /x", "GetUnInstallString reads this architecture's view", r
n = "Quelvar Lower"
r = o.GetUnInstallString(n)
Check r = "MsiExec.exe /i{12345678-1234-1234-1234-123456789ABC} /X", "GetUnInstallString leaves /i and /X alone", r
n = "No Such Product"
r = o.GetUnInstallString(n)
Check VarType(r) = vbString And r = "", "GetUnInstallString of an unknown name is the empty string", VarType(r)
Check n = "No Such Product", "GetUnInstallString leaves its argument alone", n

' Failures: one box each, the failure value, the file as it was.
folder = Site("missing", "Other.config", "<x/>")
p = folder
Announce "SaveDBSettings on a folder without Web.config", 1, "Web.config"
r = o.SaveDBSettings(p, a1, a2, a3, a4, a5, a6)
Check VarType(r) = vbBoolean And r = False And p = folder & "\Web.config", "a missing file: False, the variable names the file", r & " " & p
Check Not fso.FileExists(p), "a missing file is not created", p

folder = Site("archive-fail", "Web.config", "<configuration/>")
p = folder
Announce "SaveArchiveSettings without its section", 1, "archivingSettings"
r = o.SaveArchiveSettings(p, "srv", "db", "dbo", "t1", "t2", "t3", "t4", "ora", "link")
Check VarType(r) = vbBoolean And r = False, "SaveArchiveSettings fails with a Boolean False, not Empty", "VarType " & VarType(r)
Check ReadAll(p) = "<configuration/>", "a failed save leaves the file alone", ReadAll(p)

folder = Site("twice", "Web.config", fixture)
p = folder
Announce "first of two calls with one variable", 0, ""
r = o.SaveRemotingSettings(p, "a", "b", "c", "d")
Announce "second of two calls with one variable", 1, "Web.config\Web.config"
r = o.SaveRemotingSettings(p, "a", "b", "c", "d")
Check r = False And p = folder & "\Web.config\Web.config", "the same variable twice: the second call fails", p

' Dispatch errors reach the script as errors, with no box.
On Error Resume Next
Announce "wrong number of arguments", 0, ""
r = o.SaveRemotingSettings(p, "a", "b")
Check Err.Number <> 0, "too few arguments is a script error", Err.Number
Err.Clear
Announce "unknown operation", 0, ""
r = o.SaveEverything(p)
Check Err.Number <> 0, "an unknown operation is a script error", Err.Number
Err.Clear
On Error GoTo 0

Set o = Nothing
WScript.Echo passed & " passed, " & failed & " failed"
