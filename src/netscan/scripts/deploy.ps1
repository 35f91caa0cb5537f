# A deployment: the request arrives as one Base64 line of JSON on standard
# input (never on a command line or in a file); one JSON line per target is
# printed as soon as it is done: {"target", "state", "message"}.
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
    # The agent judges the output (an installer's "Exitcode:" lines).
    Emit $target 'done' (($out | Out-String).Trim())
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
