export function HubVersion({ version }: { version: string }) {
  return <div class="hub-version">Hub v{version}</div>;
}
