# Sets WinRM's trusted-hosts list back from the file that a deployment ended
# early left beside this script, and deletes the file once the list is set.
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$saved = Join-Path $PSScriptRoot 'trustedhosts.saved'
$oldHosts = [IO.File]::ReadAllText($saved)
$svc = Get-Service -Name WinRM
if ($svc.Status -ne 'Running') { Start-Service -Name WinRM }
Set-Item WSMan:\localhost\Client\TrustedHosts -Value $oldHosts -Force
Remove-Item -LiteralPath $saved -Force
