// The brand mark: two interlocking L shapes, in the gold of the `brand-logo` holder.
export function BrandLogo() {
  return (
    <span class="brand-logo" aria-hidden="true">
      <svg width="36" height="32" viewBox="0 0 1193 1042" fill="currentColor" stroke="none" focusable="false">
        <path d="M46 43H175V885H869V1003H46Z" />
        <path d="M324 43H1147V1003H1018V161H324Z" />
      </svg>
    </span>
  );
}
