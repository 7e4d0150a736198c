import { useEffect, useState } from 'preact/hooks';
import { getAppVersion, getPlatform } from '../logic/host';

// Placeholder root until the screens land: shows what the host answered.
export function App() {
  const [platform, setPlatform] = useState('windows-x64');
  const [version, setVersion] = useState('dev');
  useEffect(() => {
    getPlatform().then(setPlatform, () => undefined);
    getAppVersion().then(setVersion, () => undefined);
  }, []);
  return (
    <main>
      <h1>Halvane Hub</h1>
      <p data-testid="platform">{platform}</p>
      <p data-testid="version">Hub v{version}</p>
    </main>
  );
}
