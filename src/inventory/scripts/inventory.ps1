# Inventory of this computer as one JSON document on standard output.
# Reads only: changes nothing and never contacts an update server.
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false

$epoch = [DateTime]::new(1970, 1, 1, 0, 0, 0, [DateTimeKind]::Utc)

# A failed query yields nothing: $null for a single value, an empty list in @().
function Get-Safe([scriptblock]$Query) {
    try { & $Query } catch { }
}

# -Utc for dates that are UTC but carry no kind (the Windows Update agent's
# COM dates); everything else here comes as local time.
function Get-UnixTime($Value, [switch]$Utc) {
    try {
        if ($null -eq $Value) { return [int64]0 }
        if ($Value -is [DateTime]) { $date = $Value }
        elseif ($Value -is [string] -and $Value -match '^\d{14}\.') {
            $date = [Management.ManagementDateTimeConverter]::ToDateTime($Value)
        }
        elseif ($Value -is [string] -and $Value -match '^\d{8}$') {
            $date = [DateTime]::ParseExact($Value, 'yyyyMMdd', [Globalization.CultureInfo]::InvariantCulture)
        }
        else { $date = [DateTime]$Value }
        if ($Utc -and $date.Kind -eq [DateTimeKind]::Unspecified) {
            $date = [DateTime]::SpecifyKind($date, [DateTimeKind]::Utc)
        }
        $seconds = [int64][Math]::Floor(($date.ToUniversalTime() - $epoch).TotalSeconds)
        if ($seconds -lt 0) { return [int64]0 }
        return $seconds
    } catch { return [int64]0 }
}

function Get-Text($Value) {
    if ($null -eq $Value) { return '' }
    return ([string]$Value).Trim()
}

# At most Max characters, control characters as blanks: for texts that any
# local user can set (their own uninstall entries).
function Get-ShortText($Value, [int]$Max) {
    $text = ((Get-Text $Value) -replace '[\x00-\x1F\x7F]', ' ').Trim()
    if ($text.Length -gt $Max) {
        if ([char]::IsHighSurrogate($text[$Max - 1])) { $Max-- }  # no half character
        $text = $text.Substring(0, $Max)
    }
    return $text
}

function Get-Number($Value) {
    if ($null -eq $Value) { return [int64]0 }
    try { return [int64]$Value } catch { return [int64]0 }
}

$os = Get-Safe { Get-CimInstance -ClassName Win32_OperatingSystem }
$cs = Get-Safe { Get-CimInstance -ClassName Win32_ComputerSystem }
$bios = Get-Safe { Get-CimInstance -ClassName Win32_BIOS }
$board = Get-Safe { Get-CimInstance -ClassName Win32_BaseBoard }
$cpus = @(Get-Safe { Get-CimInstance -ClassName Win32_Processor })

$build = Get-Text $os.BuildNumber
$current = Get-Safe { Get-ItemProperty -Path 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion' }
if ($null -ne $current) {
    if ($null -ne $current.UBR) { $build = $build + '.' + [string]$current.UBR }
    if ($null -ne $current.DisplayVersion) { $build = $build + ' (' + [string]$current.DisplayVersion + ')' }
}

$osInfo = [ordered]@{
    name          = Get-Text $os.Caption
    version       = Get-Text $os.Version
    build         = $build
    architecture  = Get-Text $os.OSArchitecture
    installed_at  = Get-UnixTime $os.InstallDate
    last_boot     = Get-UnixTime $os.LastBootUpTime
    domain        = Get-Text $cs.Domain
    domain_joined = [bool]$cs.PartOfDomain
}

$cores = 0
$threads = 0
foreach ($cpu in $cpus) {
    $cores += Get-Number $cpu.NumberOfCores
    $threads += Get-Number $cpu.NumberOfLogicalProcessors
}
$firstCpu = $cpus | Select-Object -First 1

$memory = @(Get-Safe { Get-CimInstance -ClassName Win32_PhysicalMemory } | ForEach-Object {
    [ordered]@{ bytes = Get-Number $_.Capacity; mhz = Get-Number $_.Speed; manufacturer = Get-Text $_.Manufacturer }
})
$gpus = @(Get-Safe { Get-CimInstance -ClassName Win32_VideoController } | ForEach-Object {
    [ordered]@{ name = Get-Text $_.Name; driver = Get-Text $_.DriverVersion; bytes = Get-Number $_.AdapterRAM }
})

$hardware = [ordered]@{
    manufacturer = Get-Text $cs.Manufacturer
    model        = Get-Text $cs.Model
    serial       = Get-Text $bios.SerialNumber
    board        = ((Get-Text $board.Manufacturer) + ' ' + (Get-Text $board.Product)).Trim()
    bios         = Get-Text $bios.SMBIOSBIOSVersion
    bios_date    = Get-UnixTime $bios.ReleaseDate
    cpu          = Get-Text $firstCpu.Name
    cpu_cores    = $cores
    cpu_threads  = $threads
    cpu_mhz      = Get-Number $firstCpu.MaxClockSpeed
    memory_bytes = Get-Number $cs.TotalPhysicalMemory
    memory       = $memory
    gpus         = $gpus
}

$disks = @(Get-Safe { Get-PhysicalDisk } | ForEach-Object {
    [ordered]@{ model = Get-Text $_.FriendlyName; bytes = Get-Number $_.Size; type = Get-Text $_.MediaType; bus = Get-Text $_.BusType }
})
if ($disks.Count -eq 0) {
    $disks = @(Get-Safe { Get-CimInstance -ClassName Win32_DiskDrive } | ForEach-Object {
        [ordered]@{ model = Get-Text $_.Model; bytes = Get-Number $_.Size; type = Get-Text $_.MediaType; bus = Get-Text $_.InterfaceType }
    })
}

$volumes = @(Get-Safe { Get-CimInstance -ClassName Win32_LogicalDisk -Filter 'DriveType=3' } | ForEach-Object {
    [ordered]@{
        drive = Get-Text $_.DeviceID; label = Get-Text $_.VolumeName; file_system = Get-Text $_.FileSystem
        bytes = Get-Number $_.Size; free_bytes = Get-Number $_.FreeSpace
    }
})

$adapters = @(Get-Safe { Get-CimInstance -ClassName Win32_NetworkAdapterConfiguration -Filter 'IPEnabled=TRUE' } | ForEach-Object {
    [ordered]@{
        name    = Get-Text $_.Description
        mac     = Get-Text $_.MACAddress
        ips     = @($_.IPAddress | Where-Object { $null -ne $_ } | ForEach-Object { [string]$_ })
        gateway = Get-Text ($_.DefaultIPGateway | Select-Object -First 1)
        dhcp    = [bool]$_.DHCPEnabled
    }
})

# Every local user can add uninstall entries to their own hive, so the list
# is bounded: machine-wide entries are read first and always kept (up to the
# bound), then the per-user entries while room is left; texts are cut. The
# agent's parser applies the same bounds. At most maxExamined keys of each
# source are read, so that a flood of entries (kept or skipped) cannot run
# the collection out of its time.
$maxSoftware = 2000
$maxExamined = 5000
$uninstallPaths = @(
    'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall',
    'HKLM:\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall',
    'Registry::HKEY_USERS\S-1-5-21-*\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
)
$seen = @{}
$software = New-Object System.Collections.Generic.List[object]
foreach ($path in $uninstallPaths) {
    if ($software.Count -ge $maxSoftware) { break }
    $entries = @(Get-Safe {
        Get-ChildItem -Path $path -ErrorAction SilentlyContinue | Select-Object -First $maxExamined |
            Get-ItemProperty -ErrorAction SilentlyContinue
    })
    foreach ($entry in $entries) {
        if ($software.Count -ge $maxSoftware) { break }
        $name = Get-ShortText $entry.DisplayName 256
        if ($name -eq '') { continue }
        if ((Get-Number $entry.SystemComponent) -eq 1) { continue }
        if ($null -ne $entry.ParentKeyName) { continue }
        if ($name -match '^(Update|Security Update|Hotfix) for ' -or $name -match '\(KB\d+\)$') { continue }
        $version = Get-ShortText $entry.DisplayVersion 64
        $key = $name.ToLowerInvariant() + '|' + $version
        if ($seen.ContainsKey($key)) { continue }
        $seen[$key] = $true
        $installed = ''
        $date = Get-Text $entry.InstallDate
        if ($date -match '^\d{8}$') { $installed = $date.Substring(0, 4) + '-' + $date.Substring(4, 2) + '-' + $date.Substring(6, 2) }
        $item = [ordered]@{ name = $name; version = $version; publisher = Get-ShortText $entry.Publisher 128 }
        if ($installed -ne '') { $item.installed_at = $installed }
        $software.Add($item)
    }
}
$software = @($software | Sort-Object -Property { $_.name })

$updates = [ordered]@{
    supported = $false; error = ''; service_state = ''; last_search = [int64]0; last_install = [int64]0
    reboot_required = $false; pending = @(); hotfixes = @()
}
try {
    $updates.service_state = [string](Get-Service -Name 'wuauserv').Status
    $auto = New-Object -ComObject 'Microsoft.Update.AutoUpdate'
    # Documented as UTC; PowerShell hands them over without a kind.
    $updates.last_search = Get-UnixTime $auto.Results.LastSearchSuccessDate -Utc
    $updates.last_install = Get-UnixTime $auto.Results.LastInstallationSuccessDate -Utc
    $updates.reboot_required = [bool](New-Object -ComObject 'Microsoft.Update.SystemInfo').RebootRequired
    $updates.supported = $true
} catch {
    $updates.error = $_.Exception.Message
}
if ($updates.supported) {
    try {
        $searcher = (New-Object -ComObject 'Microsoft.Update.Session').CreateUpdateSearcher()
        $searcher.Online = $false  # only what the last scan found
        $result = $searcher.Search("IsInstalled=0 and IsHidden=0 and Type='Software'")
        $pending = New-Object System.Collections.Generic.List[object]
        foreach ($u in $result.Updates) {
            $kb = ''
            if ($u.KBArticleIDs.Count -gt 0) { $kb = 'KB' + [string]$u.KBArticleIDs.Item(0) }
            $category = ''
            if ($u.Categories.Count -gt 0) { $category = Get-Text ($u.Categories.Item(0).Name) }
            $pending.Add([ordered]@{
                title = Get-Text $u.Title; kb = $kb; severity = Get-Text $u.MsrcSeverity; category = $category
                bytes = Get-Number $u.MaxDownloadSize; downloaded = [bool]$u.IsDownloaded
            })
        }
        $updates.pending = @($pending)
    } catch {
        $updates.pending = @()
    }
}
# InstalledOn parses WMI's text and throws on dates it cannot read: each
# hotfix reads it on its own, and one without a usable date is kept with 0
# (sorted last) instead of ending the script or being dropped.
$hotfixes = New-Object System.Collections.Generic.List[object]
foreach ($fix in @(Get-Safe { Get-HotFix })) {
    $installedAt = [int64]0
    try { $installedAt = Get-UnixTime $fix.InstalledOn } catch { }
    $hotfixes.Add([ordered]@{ id = Get-Text $fix.HotFixID; description = Get-Text $fix.Description; installed_at = $installedAt })
}
$updates.hotfixes = @($hotfixes | Sort-Object -Property { $_.installed_at } -Descending | Select-Object -First 15)
if ($updates.error -eq '') { $updates.Remove('error') }

$document = [ordered]@{
    collected_at = [int64]0
    os           = $osInfo
    hardware     = $hardware
    disks        = $disks
    volumes      = $volumes
    adapters     = $adapters
    updates      = $updates
    software     = $software
}
[Console]::Out.Write((ConvertTo-Json -InputObject $document -Depth 6 -Compress))
[Console]::Out.Flush()
