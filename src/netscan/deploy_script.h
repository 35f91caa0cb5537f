// The deployment script that the agent writes to "deploy.ps1" for every run.
#pragma once

namespace netscan {

// Reads the request as one Base64 line of JSON from standard input and
// prints one JSON line per target: {"target", "state", "message"}.
inline constexpr const char* kDeployScript = R"PS(
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false

$line = [Console]::In.ReadToEnd().Trim()
$json = [System.Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($line))
$req = $json | ConvertFrom-Json
$secure = ConvertTo-SecureString -String ([string]$req.password) -AsPlainText -Force
$req.password = $null
$cred = New-Object System.Management.Automation.PSCredential ([string]$req.username), $secure
$block = [ScriptBlock]::Create([string]$req.command)
$options = New-PSSessionOption -OpenTimeout 20000 -OperationTimeout 600000

function Emit($target, $state, $message) {
  $o = [ordered]@{ target = [string]$target; state = $state; message = [string]$message }
  [Console]::Out.WriteLine(($o | ConvertTo-Json -Compress))
  [Console]::Out.Flush()
}

$suffix = ''
$restore = $false
$oldHosts = ''
# The list as it was, kept for the agent in case this run is ended early.
$saved = Join-Path $PSScriptRoot 'trustedhosts.saved'
if ($req.trust_hosts) {
  try {
    $svc = Get-Service -Name WinRM
    if ($svc.Status -ne 'Running') { Start-Service -Name WinRM }
    $oldHosts = [string](Get-Item WSMan:\localhost\Client\TrustedHosts).Value
    if ($oldHosts.Trim() -ne '*') {
      $entries = @($oldHosts -split ',' | ForEach-Object { $_.Trim() } | Where-Object { $_ -ne '' })
      $all = @($entries + @($req.targets) | Select-Object -Unique)
      [IO.File]::WriteAllText($saved, $oldHosts)
      Set-Item WSMan:\localhost\Client\TrustedHosts -Value ($all -join ',') -Force
      $restore = $true
    }
  } catch {
    $suffix = ' (TrustedHosts konnte nicht gesetzt werden: ' + $_.Exception.Message + ')'
  }
}

foreach ($target in @($req.targets)) {
  try {
    $out = Invoke-Command -ComputerName $target -Credential $cred -SessionOption $options -ScriptBlock $block -ErrorAction Stop
    $text = (($out | Out-String).Trim())
    $m = [regex]::Match($text, 'Exitcode:\s*-?\d+', 'IgnoreCase')
    $code = if ($m.Success) { [int]([regex]::Match($m.Value, '-?\d+').Value) } else { 0 }
    if ($m.Success -and $code -ne 0) {
      Emit $target 'failed' ('Der Installer meldete ' + $m.Value + '.')
    } elseif ([regex]::IsMatch($text, 'Exitcode:\s*0\s*$', 'IgnoreCase')) {
      Emit $target 'done' 'Erfolgreich installiert!'
    } else {
      Emit $target 'done' $text
    }
  } catch {
    Emit $target 'failed' ($_.Exception.Message + $suffix)
  }
}

if ($restore) {
  try {
    Set-Item WSMan:\localhost\Client\TrustedHosts -Value $oldHosts -Force
    Remove-Item -LiteralPath $saved -Force
  } catch { }
}
)PS";

// Sets the trusted-hosts list back from the file a run that was ended early
// left beside this script, and deletes the file once the list is set.
inline constexpr const char* kRestoreScript = R"PS(
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$saved = Join-Path $PSScriptRoot 'trustedhosts.saved'
$oldHosts = [IO.File]::ReadAllText($saved)
$svc = Get-Service -Name WinRM
if ($svc.Status -ne 'Running') { Start-Service -Name WinRM }
Set-Item WSMan:\localhost\Client\TrustedHosts -Value $oldHosts -Force
Remove-Item -LiteralPath $saved -Force
)PS";

}  // namespace netscan
