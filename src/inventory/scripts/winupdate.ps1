# A Windows Update search or installation, reported as one JSON event per
# line. Never restarts the computer.
param(
    [ValidateSet('search', 'install')]
    [string]$Action = 'search'
)
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false

function Write-RunEvent([System.Collections.IDictionary]$Record) {
    [Console]::Out.WriteLine((ConvertTo-Json -InputObject $Record -Depth 4 -Compress))
    [Console]::Out.Flush()
}

Write-RunEvent ([ordered]@{ state = 'searching' })
try {
    $session = New-Object -ComObject 'Microsoft.Update.Session'
    $searcher = $session.CreateUpdateSearcher()
    $searcher.Online = $true
    $result = $searcher.Search("IsInstalled=0 and IsHidden=0 and Type='Software'")
    $found = [int]$result.Updates.Count
    $titles = New-Object System.Collections.Generic.List[string]
    foreach ($u in $result.Updates) { $titles.Add([string]$u.Title) }
    $reboot = [bool](New-Object -ComObject 'Microsoft.Update.SystemInfo').RebootRequired

    if ($found -eq 0 -or $Action -eq 'search') {
        Write-RunEvent ([ordered]@{ state = 'done'; found = $found; installed = 0; failed = 0; reboot_required = $reboot; titles = @($titles) })
        exit 0
    }

    $queue = New-Object -ComObject 'Microsoft.Update.UpdateColl'
    $skipped = 0
    foreach ($u in $result.Updates) {
        if ($u.InstallationBehavior.CanRequestUserInput) { $skipped++; continue }
        if (-not $u.EulaAccepted) { $u.AcceptEula() }
        [void]$queue.Add($u)
    }
    if ($queue.Count -eq 0) {
        Write-RunEvent ([ordered]@{ state = 'done'; found = $found; installed = 0; failed = 0; reboot_required = $reboot; titles = @($titles); note = 'interactive' })
        exit 0
    }

    Write-RunEvent ([ordered]@{ state = 'downloading'; found = $found; titles = @($titles) })
    $downloader = $session.CreateUpdateDownloader()
    $downloader.Updates = $queue
    [void]$downloader.Download()

    $ready = New-Object -ComObject 'Microsoft.Update.UpdateColl'
    foreach ($u in $queue) { if ($u.IsDownloaded) { [void]$ready.Add($u) } }
    $notDownloaded = $queue.Count - $ready.Count
    if ($ready.Count -eq 0) {
        Write-RunEvent ([ordered]@{ state = 'failed'; found = $found; note = 'download' })
        exit 1
    }

    Write-RunEvent ([ordered]@{ state = 'installing'; found = $found; titles = @($titles) })
    $installer = $session.CreateUpdateInstaller()
    $installer.Updates = $ready
    $installer.AllowSourcePrompts = $false
    try { $installer.ForceQuiet = $true } catch { }  # older installers lack it
    $outcome = $installer.Install()

    $installed = 0
    $failedInstall = 0
    for ($i = 0; $i -lt $ready.Count; $i++) {
        $code = [int]$outcome.GetUpdateResult($i).ResultCode
        if ($code -eq 2 -or $code -eq 3) { $installed++ } else { $failedInstall++ }
    }
    $failed = $skipped + $notDownloaded + $failedInstall
    $reboot = $reboot -or [bool]$outcome.RebootRequired
    Write-RunEvent ([ordered]@{ state = 'done'; found = $found; installed = $installed; failed = $failed; reboot_required = $reboot; titles = @($titles) })
    exit 0
} catch {
    # A failing COM call arrives wrapped in PowerShell's own exception
    # (0x80131501); the Windows Update code is on the innermost one.
    $hresult = '0x' + $_.Exception.GetBaseException().HResult.ToString('X8')
    Write-RunEvent ([ordered]@{ state = 'failed'; message = $_.Exception.Message + ' (' + $hresult + ')' })
    exit 1
}
