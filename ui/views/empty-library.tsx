import { KeyRound } from 'lucide-preact';

export function EmptyLibrary() {
  return (
    <div class="empty-library">
      <KeyRound size={22} />
      <div>
        <strong>No owned products</strong>
        <span>Products this account owns in the shop appear here once you are signed in.</span>
      </div>
    </div>
  );
}
